#include "accessibility.h"

#include "texteditor.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <algorithm>
#include <utility>

namespace tavrin {

namespace {

// A toolbar button: pressing or toggling it is a click, so the command runs and a check
// button's action keeps its state; its key is its action's.
class ToolBarButtonAccessible final : public QAccessibleWidget
{
public:
    explicit ToolBarButtonAccessible(QToolButton *button)
        : QAccessibleWidget(button, QAccessible::Button)
    { }

    // Asked each time: the interface may be made before the button takes its action.
    QAccessible::Role role() const override
    {
        return button()->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Accelerator)
            return shortcut();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = button()->isCheckable();
        s.checked = button()->isChecked();
        s.pressed = button()->isDown();
        return s;
    }

    QStringList actionNames() const override
    {
        if (!widget()->isEnabled())
            return {};
        return { commandAction() };
    }

    void doAction(const QString &name) override
    {
        if (widget()->isEnabled() && (name == pressAction() || name == toggleAction()))
            button()->click();
    }

    QStringList keyBindingsForAction(const QString &name) const override
    {
        const QString key = shortcut();
        if (name != commandAction() || key.isEmpty())
            return {};
        return { key };
    }

private:
    QToolButton *button() const { return static_cast<QToolButton *>(widget()); }
    QString commandAction() const
    {
        return button()->isCheckable() ? toggleAction() : pressAction();
    }
    QString shortcut() const
    {
        const QAction *action = button()->defaultAction();
        return action ? action->shortcut().toString(QKeySequence::NativeText) : QString();
    }
};

// The editor as its text reads, one LF per line break: a long line held in pieces is one line
// here too, and offsets count no join. The rest (words, sentences) Qt finds in that text.
class EditorAccessible final : public QAccessibleWidget,
                               public QAccessibleTextInterface,
                               public QAccessibleEditableTextInterface
{
public:
    explicit EditorAccessible(TextEditor *editor)
        : QAccessibleWidget(editor, QAccessible::EditableText)
    { }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !editor()->isReadOnly();
        s.readOnly = editor()->isReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return pieces().readerRange(0, pieces().readerLength());
        return QAccessibleWidget::text(t);
    }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        const QTextCursor cursor = editor()->textCursor();
        if (selectionIndex != 0 || !cursor.hasSelection())
            return;
        *startOffset = reader(cursor.selectionStart());
        *endOffset = reader(cursor.selectionEnd());
    }
    int selectionCount() const override { return editor()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex != 0)
            return;
        QTextCursor cursor = editor()->textCursor();
        cursor.clearSelection();
        editor()->setTextCursor(cursor);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0)
            return;
        QTextCursor cursor = editor()->textCursor();
        cursor.setPosition(document(startOffset));
        cursor.setPosition(document(endOffset), QTextCursor::KeepAnchor);
        editor()->setTextCursor(cursor);
    }

    int cursorPosition() const override { return reader(editor()->textCursor().position()); }
    void setCursorPosition(int position) override
    {
        QTextCursor cursor = editor()->textCursor();
        cursor.setPosition(document(position));
        editor()->setTextCursor(cursor);
    }

    QString text(int startOffset, int endOffset) const override
    {
        return pieces().readerRange(startOffset, endOffset);
    }
    int characterCount() const override { return int(pieces().readerLength()); }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override
    {
        return spanText(unitAt(offset, boundaryType), startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int *startOffset, int *endOffset) const override
    {
        const Span at = unitAt(offset, boundaryType);
        if (at.first <= 0)
            return spanText({ 0, 0 }, startOffset, endOffset);
        return spanText(unitAt(at.first - 1, boundaryType), startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int *startOffset, int *endOffset) const override
    {
        const Span at = unitAt(offset, boundaryType);
        if (at.second >= characterCount())
            return spanText({ characterCount(), characterCount() }, startOffset, endOffset);
        return spanText(unitAt(at.second, boundaryType), startOffset, endOffset);
    }

    QRect characterRect(int offset) const override
    {
        QTextCursor cursor(editor()->document());
        cursor.setPosition(document(offset));
        const QRect r = editor()->cursorRect(cursor);
        return QRect(editor()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = editor()->viewport()->mapFromGlobal(point);
        return reader(editor()->cursorForPosition(local).position());
    }
    // Qt's own plain-text edit does not scroll for a screen reader either.
    void scrollToSubstring(int, int) override { }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = offset;
        *endOffset = offset;
        return QString();
    }

    void deleteText(int startOffset, int endOffset) override
    {
        replaceText(startOffset, endOffset, QString());
    }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        QTextCursor cursor(editor()->document());
        cursor.setPosition(document(startOffset));
        cursor.setPosition(document(endOffset), QTextCursor::KeepAnchor);
        pieces().insert(cursor, text);
    }

private:
    TextEditor *editor() const { return static_cast<TextEditor *>(widget()); }
    const LinePieces &pieces() const { return editor()->pieces(); }
    int reader(int documentPosition) const
    {
        return int(pieces().readerPosition(documentPosition));
    }
    int document(int readerPosition) const
    {
        return pieces().documentPositionOfReader(readerPosition);
    }

    using Span = std::pair<int, int>;

    QString spanText(Span span, int *startOffset, int *endOffset) const
    {
        *startOffset = span.first;
        *endOffset = span.second;
        return text(span.first, span.second);
    }

    // The character, word, sentence or paragraph at offset, found as Qt finds it in a plain
    // editor: by its own cursor moves, on a copy of the text around offset that holds no join.
    // The copy grows until the unit ends inside it.
    Span unitAt(int offset, QAccessible::TextBoundaryType boundaryType) const
    {
        const int count = characterCount();
        offset = std::clamp(offset, 0, count);
        if (boundaryType == QAccessible::NoBoundary)
            return { 0, count };
        if (boundaryType == QAccessible::LineBoundary)
            return screenLine(offset);
        for (int reach = 256;; reach *= 4) {
            const int from = std::max(0, offset - reach);
            const int to = std::min(count, offset + reach);
            QTextDocument copy(text(from, to));
            QTextCursor cursor(&copy);
            cursor.setPosition(offset - from);
            Span found = cursorUnit(cursor, boundaryType);
            if ((found.first > 0 || from == 0) && (found.second < to - from || to == count))
                return { from + found.first, from + found.second };
        }
    }

    static Span cursorUnit(QTextCursor cursor, QAccessible::TextBoundaryType boundaryType)
    {
        const int at = cursor.position();
        switch (boundaryType) {
        case QAccessible::CharBoundary:
            cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
            return { at, cursor.position() };
        case QAccessible::WordBoundary: {
            cursor.movePosition(QTextCursor::StartOfWord);
            const int start = cursor.position();
            cursor.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
            return { start, cursor.position() };
        }
        case QAccessible::SentenceBoundary: {
            cursor.movePosition(QTextCursor::StartOfBlock);
            const int start = cursor.position();
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            Span span { start, cursor.position() };
            QTextBoundaryFinder sentences(QTextBoundaryFinder::Sentence, cursor.selectedText());
            sentences.setPosition(at - start);
            const qsizetype previous
                = sentences.boundaryReasons() & QTextBoundaryFinder::StartOfItem
                ? at - start
                : sentences.toPreviousBoundary();
            const qsizetype next = sentences.toNextBoundary();
            if (next != -1)
                span.second = start + int(next);
            if (previous != -1)
                span.first = start + int(previous);
            return span;
        }
        default: {
            cursor.movePosition(QTextCursor::StartOfBlock);
            const int start = cursor.position();
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            return { start, cursor.position() };
        }
        }
    }

    // The screen line holding offset, as the editor shows it wrapped.
    Span screenLine(int offset) const
    {
        const int at = document(offset);
        const QTextBlock block = editor()->document()->findBlock(at);
        const QTextLayout *layout = block.layout();
        const QTextLine line
            = layout ? layout->lineForTextPosition(at - block.position()) : QTextLine();
        if (!line.isValid())
            return { offset, offset };
        return { reader(block.position() + line.textStart()),
                 reader(block.position() + line.textStart() + line.textLength()) };
    }
};

QAccessibleInterface *Factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // Qt takes each interface into its cache and deletes it with the widget.
    if (className == u"tavrin::ToolBarButton")
        return new ToolBarButtonAccessible(static_cast<QToolButton *>(widget));
    if (className == u"tavrin::TextEditor")
        return new EditorAccessible(static_cast<TextEditor *>(widget));
    if (className == u"tavrin::ToolBar")
        return new QAccessibleWidget(widget, QAccessible::ToolBar);
    if (className == u"tavrin::SplitterBar")
        return new QAccessibleWidget(widget, QAccessible::Splitter);
    return nullptr;
}

} // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(&Factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace tavrin
