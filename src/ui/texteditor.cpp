#include "texteditor.h"

#include "textops/keycodes.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

namespace tavrin {

namespace {

const auto LineBreak = QStringLiteral("\r\n");

// The document breaks a paragraph at each CR, LF or U+2029; a CR LF pair must make one break.
QString OneBreakPerPair(const QString &text)
{
    // One pass: a note is opened through here.
    qsizetype at = text.indexOf(LineBreak);
    if (at < 0)
        return text;
    QString out(text.size(), Qt::Uninitialized);
    QChar *to = out.data();
    const QChar *from = text.constData();
    const QChar *const end = from + text.size();
    for (; from < end; ++from) {
        if (*from != u'\r' || from + 1 == end || from[1] != u'\n')
            *to++ = *from;
    }
    out.truncate(to - out.constData());
    return out;
}

// The busy pointer while it lives, when busy.
class BusyCursor
{
public:
    explicit BusyCursor(bool busy)
        : m_busy(busy)
    {
        if (m_busy)
            QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    }
    ~BusyCursor()
    {
        if (m_busy)
            QGuiApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;

private:
    bool m_busy;
};

// The length of the longest line, lines ending at CR, LF or U+2029.
qsizetype LongestLine(const QString &text)
{
    qsizetype longest = 0;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i <= n; ++i) {
        if (i == n || text.at(i) == u'\r' || text.at(i) == u'\n'
            || text.at(i) == QChar::ParagraphSeparator) {
            longest = std::max(longest, i - start);
            start = i + 1;
        }
    }
    return longest;
}

bool IsEnter(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

bool IsModifierKey(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return true;
    default:
        return false;
    }
}

} // namespace

TextEditor::TextEditor(QWidget *parent, qsizetype splitChars)
    : QPlainTextEdit(parent)
    , m_pieces(document(), splitChars)
    , m_words(document())
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab goes on to the note list, so the keyboard alone can leave the editor.
    setTabChangesFocus(true);
    // Filled by itself, the scroll bar repaints alone when a line comes or goes; left to show what
    // is behind it, every widget under it down to the window painted that strip again, and in one
    // pass with the status bar's 字数, over the box around both.
    verticalScrollBar()->setAutoFillBackground(true);
    setFont(editorFont());
}

QFont TextEditor::editorFont()
{
    QFont font;
    // Named one by one: left to itself, Qt's fallback picks a Japanese face under a C locale.
    font.setFamilies({ QStringLiteral("SimSun"), QStringLiteral("宋体"),
                       QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Source Han Serif SC"),
                       QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL SungtiL GB"),
                       QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei") });
    font.setPointSizeF(10.5);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::Serif);
    // Latin and Han need no shaping; skipping it cuts a third off laying out a long line, and
    // scripts that need it are still shaped.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

QString TextEditor::text() const
{
    return m_pieces.text();
}

std::function<QString()> TextEditor::textLater() const
{
    return m_pieces.textLater();
}

void TextEditor::setText(const QString &text)
{
    // Busy, not frozen.
    const BusyCursor busy(text.size() >= BusyChars);
    const qsizetype longest = LongestLine(text);
    wrapFor(longest, true);
    if (!m_pieces.splits(longest)) {
        setPlainText(OneBreakPerPair(text));
        emit textReplaced();
        return;
    }
    {
        const QSignalBlocker quiet(this);
        setPlainText(QString());
    }
    // Built in one step, so the change notification comes once, with the whole text.
    QTextDocument *doc = document();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    m_pieces.insert(cursor, text);
    doc->setUndoRedoEnabled(true);
    doc->setModified(false);
    setTextCursor(QTextCursor(doc));
    emit textReplaced();
}

void TextEditor::wrapFor(qsizetype longestLine, bool replacingText)
{
    const auto mode = longestLine >= AnywhereChars ? QTextOption::WrapAnywhere
                                                   : QTextOption::WrapAtWordBoundaryOrAnywhere;
    if (mode == wordWrapMode())
        return;
    if (replacingText) {
        // The text goes anyway; the change notification comes with the new one.
        const QSignalBlocker quiet(this);
        setPlainText(QString());
    }
    setWordWrapMode(mode);
}

void TextEditor::insertFromMimeData(const QMimeData *source)
{
    if (source && source->hasText()) {
        const QString text = source->text();
        const qsizetype line = textCursor().block().length() - 1 + LongestLine(text);
        const BusyCursor busy(line >= BusyChars);
        if (wordWrapMode() != QTextOption::WrapAnywhere)
            wrapFor(line, false);
        QTextCursor cursor = textCursor();
        // Qt's own paste would keep a long line whole, or copy a join's mark onto a line break.
        if (m_pieces.pastesItself(cursor, line)) {
            m_pieces.insert(cursor, text);
            setTextCursor(cursor);
            ensureCursorVisible();
            return;
        }
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QPlainTextEdit::insertFromMimeData(source);
}

qsizetype TextEditor::length() const
{
    return m_pieces.length();
}

qsizetype TextEditor::caret() const
{
    return m_pieces.textPosition(textCursor().position());
}

void TextEditor::setCaret(qsizetype pos)
{
    const int at = m_pieces.documentPosition(pos);
    QTextCursor cursor = textCursor();
    // Where an insert at the caret already left it (the list's continuation): setting it again
    // would only lay out and repaint its line once more.
    if (!cursor.hasSelection() && cursor.position() == at)
        return;
    cursor.setPosition(at);
    setTextCursor(cursor);
}

void TextEditor::insertText(qsizetype pos, const QString &text)
{
    if (text.isEmpty())
        return;
    QTextCursor cursor(document());
    cursor.setPosition(m_pieces.documentPosition(pos));
    m_pieces.insert(cursor, text);
}

QString TextEditor::textRange(qsizetype from, qsizetype to) const
{
    return m_pieces.textRange(from, to);
}

qsizetype TextEditor::lineStartAbove(qsizetype pos, int linesUp) const
{
    return m_pieces.lineStartAbove(pos, linesUp);
}

void TextEditor::keyPressEvent(QKeyEvent *event)
{
    // By key, not by text: the text of Ctrl+S differs between X servers and test events. Looked
    // up only with Ctrl held: the lookup builds the platform's bindings at every key.
    if ((event->modifiers() & Qt::ControlModifier) && event->matches(QKeySequence::Save)) {
        emit keyPressed(KeyCode::CtrlS);
        event->accept();
        return;
    }
    // A modifier pressed on its own (the Ctrl of Ctrl+S) changes nothing; Qt would only repaint
    // the caret's line for it.
    if (IsModifierKey(event)) {
        event->ignore();
        return;
    }
    if (!event->text().isEmpty())
        emit keyPressed(event->text().at(0).unicode());
    // An edit lays out again the whole line it is in.
    const qsizetype line = textCursor().block().length() - 1;
    const BusyCursor busy(line >= BusyChars);
    if (line >= AnywhereChars && wordWrapMode() != QTextOption::WrapAnywhere)
        wrapFor(line, false);
    QTextCursor cursor = textCursor();
    switch (m_pieces.key(cursor, event)) {
    case LinePieces::KeyRule::Done:
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    case LinePieces::KeyRule::Moved:
        setTextCursor(cursor);
        break;
    case LinePieces::KeyRule::QtGoesOn:
        break;
    }
    if (IsEnter(event) && (event->modifiers() & Qt::ShiftModifier)) {
        // Shift+Enter breaks the line like Enter, not with a soft break inside the paragraph.
        QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier,
                        event->text(), event->isAutoRepeat(), ushort(event->count()));
        QPlainTextEdit::keyPressEvent(&plain);
        event->setAccepted(plain.isAccepted());
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

QMimeData *TextEditor::createMimeDataFromSelection() const
{
    const std::optional<QString> text = m_pieces.copiedText(textCursor());
    if (!text)
        return QPlainTextEdit::createMimeDataFromSelection();
    auto *mime = new QMimeData;
    mime->setText(*text);
    return mime;
}

void TextEditor::keyReleaseEvent(QKeyEvent *event)
{
    // Held down, a key repeats its presses but is let go once.
    if (IsEnter(event) && !event->isAutoRepeat())
        emit keyReleased(KeyCode::Enter);
    QPlainTextEdit::keyReleaseEvent(event);
}

void TextEditor::inputMethodEvent(QInputMethodEvent *event)
{
    // An input method that only says where its (empty) composition stands, as Wayland's text
    // input does when the window loses the keyboard or closes, changes nothing; Qt lays the
    // caret's paragraph out again all the same and reports that as an edit, which would mark
    // the stored text unsaved.
    const bool selects = std::any_of(event->attributes().cbegin(), event->attributes().cend(),
                                     [](const QInputMethodEvent::Attribute &a) {
                                         return a.type == QInputMethodEvent::Selection;
                                     });
    if (event->commitString().isEmpty() && event->replacementLength() == 0
        && event->preeditString().isEmpty()
        && textCursor().block().layout()->preeditAreaText().isEmpty() && !selects) {
        event->accept();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}

} // namespace tavrin
