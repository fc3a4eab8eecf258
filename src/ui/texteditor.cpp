#include "texteditor.h"

#include "textops/keycodes.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace tavrin {

namespace {

const auto LineBreak = QStringLiteral("\r\n");

// The document breaks a paragraph at each CR, LF or U+2029; a CR LF pair must make one break.
QString OneBreakPerPair(const QString &text)
{
    QString out = text;
    out.replace(LineBreak, QStringLiteral("\n"));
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

} // namespace

TextEditor::TextEditor(QWidget *parent)
    : QPlainTextEdit(parent)
    , m_joins(document())
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab goes on to the note list, so the keyboard alone can leave the editor.
    setTabChangesFocus(true);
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
    // The raw text: toPlainText() would turn non-breaking spaces into spaces.
    QString raw = m_joins.withoutJoins(document()->toRawText());
    raw.replace(QChar::ParagraphSeparator, LineBreak);
    return raw;
}

QString TextEditor::snapshot() const
{
    return m_joins.withoutJoins(document()->toRawText());
}

void TextEditor::setText(const QString &text)
{
    // Busy, not frozen.
    const BusyCursor busy(text.size() >= BusyChars);
    const qsizetype longest = LongestLine(text);
    wrapFor(longest, true);
    if (longest < m_splitChars) {
        setPlainText(OneBreakPerPair(text));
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
    LineJoins::insert(cursor, text, m_splitChars);
    doc->setUndoRedoEnabled(true);
    doc->setModified(false);
    setTextCursor(QTextCursor(doc));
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
        if (line >= m_splitChars || LineJoins::isJoin(cursor.charFormat())) {
            LineJoins::insert(cursor, text, m_splitChars);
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
    const QTextDocument *doc = document();
    return qsizetype(doc->characterCount()) - 1 + (doc->blockCount() - 1) - 2 * m_joins.count();
}

qsizetype TextEditor::caret() const
{
    return caretOf(textCursor().position());
}

qsizetype TextEditor::caretOf(int position) const
{
    // A line break counts one in the document and two here; a join one there and none here.
    return qsizetype(position) + document()->findBlock(position).blockNumber()
        - 2 * m_joins.before(position);
}

qsizetype TextEditor::caretStart(const QTextBlock &block) const
{
    return qsizetype(block.position()) + block.blockNumber() - 2 * m_joins.before(block.position());
}

void TextEditor::setCaret(qsizetype pos)
{
    QTextCursor cursor = textCursor();
    cursor.setPosition(documentPosition(pos));
    setTextCursor(cursor);
}

void TextEditor::insertText(qsizetype pos, const QString &text)
{
    if (text.isEmpty())
        return;
    QTextCursor cursor(document());
    cursor.setPosition(documentPosition(pos));
    LineJoins::insert(cursor, text, m_splitChars);
}

QString TextEditor::textRange(qsizetype from, qsizetype to) const
{
    const qsizetype total = length();
    from = std::clamp<qsizetype>(from, 0, total);
    to = std::clamp<qsizetype>(to, from, total);
    QString out;
    if (from == to)
        return out;
    out.reserve(to - from);
    QTextCursor cursor(document());
    for (QTextBlock block = blockAt(from); block.isValid(); block = block.next()) {
        const qsizetype start = caretStart(block);
        if (start >= to)
            break;
        const qsizetype textLength = block.length() - 1;
        // The block's own characters, read from the document's buffer span by span.
        const qsizetype a = std::max(from, start) - start;
        const qsizetype b = std::min(to, start + textLength) - start;
        if (b > a) {
            cursor.setPosition(block.position() + int(a));
            cursor.setPosition(block.position() + int(b), QTextCursor::KeepAnchor);
            out += cursor.selectedText();
        }
        // Then its CR LF, unless it is the last block or the line goes on in the next.
        if (block.next().isValid() && !m_joins.continuesLine(block.next())) {
            for (qsizetype i = textLength; i < textLength + 2; ++i) {
                if (start + i >= from && start + i < to)
                    out += LineBreak.at(i - textLength);
            }
        }
    }
    return out;
}

qsizetype TextEditor::lineStartAbove(qsizetype pos, int linesUp) const
{
    if (linesUp < 0)
        return 0;
    QTextBlock block = lineStart(blockAt(std::clamp<qsizetype>(pos, 0, length())));
    for (int i = 0; i < linesUp; ++i) {
        if (!block.previous().isValid())
            return 0;
        block = lineStart(block.previous());
    }
    return caretStart(block);
}

QTextBlock TextEditor::lineStart(QTextBlock block) const
{
    while (m_joins.continuesLine(block))
        block = block.previous();
    return block;
}

QTextBlock TextEditor::blockAt(qsizetype pos) const
{
    // The last block that starts at or before pos; block lookups by number are logarithmic.
    const QTextDocument *doc = document();
    int lo = 0;
    int hi = doc->blockCount() - 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (caretStart(doc->findBlockByNumber(mid)) <= pos)
            lo = mid;
        else
            hi = mid - 1;
    }
    return doc->findBlockByNumber(lo);
}

int TextEditor::documentPosition(qsizetype pos) const
{
    pos = std::clamp<qsizetype>(pos, 0, length());
    const QTextBlock block = blockAt(pos);
    const qsizetype offset = std::min<qsizetype>(pos - caretStart(block), block.length() - 1);
    return block.position() + int(offset);
}

void TextEditor::keyPressEvent(QKeyEvent *event)
{
    // By key, not by text: the text of Ctrl+S differs between X servers and test events.
    if (event->matches(QKeySequence::Save)) {
        emit keyPressed(KeyCode::CtrlS);
        event->accept();
        return;
    }
    if (!event->text().isEmpty())
        emit keyPressed(event->text().at(0).unicode());
    // An edit lays out again the whole line it is in.
    const qsizetype line = textCursor().block().length() - 1;
    const BusyCursor busy(line >= BusyChars);
    if (line >= AnywhereChars && wordWrapMode() != QTextOption::WrapAnywhere)
        wrapFor(line, false);
    if (joinKey(event))
        return;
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

bool TextEditor::crossJoins(QTextCursor &cursor, bool forward, bool select) const
{
    const auto mode = select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    bool moved = false;
    if (forward) {
        while (cursor.atBlockEnd() && cursor.block().next().isValid()
               && m_joins.continuesLine(cursor.block().next())) {
            cursor.setPosition(cursor.position() + 1, mode);
            moved = true;
        }
    } else {
        while (cursor.atBlockStart() && m_joins.continuesLine(cursor.block())) {
            cursor.setPosition(cursor.position() - 1, mode);
            moved = true;
        }
    }
    return moved;
}

bool TextEditor::joinKey(QKeyEvent *event)
{
    QTextCursor cursor = textCursor();
    if (m_joins.empty() && !LineJoins::isJoin(cursor.charFormat()))
        return false;
    if (IsEnter(event)
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        // A line break in place of the join it stands at, never beside it: a join before an
        // empty paragraph would show as an empty line that is not there.
        if (!cursor.hasSelection()) {
            crossJoins(cursor, false, false);
            crossJoins(cursor, true, true);
        }
        cursor.insertBlock(cursor.blockFormat(), LineJoins::plainFormat(cursor.charFormat()));
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return true;
    }
    const bool next = event->matches(QKeySequence::MoveToNextChar);
    const bool selectNext = event->matches(QKeySequence::SelectNextChar);
    const bool previous = event->matches(QKeySequence::MoveToPreviousChar);
    const bool selectPrevious = event->matches(QKeySequence::SelectPreviousChar);
    const bool deleteKey
        = event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace;
    const bool deleting = deleteKey && !cursor.hasSelection();
    bool moved = false;
    if (selectNext || (next && !cursor.hasSelection()))
        moved = crossJoins(cursor, true, selectNext);
    else if (selectPrevious || (previous && !cursor.hasSelection()))
        moved = crossJoins(cursor, false, selectPrevious);
    else if (deleting)
        moved = crossJoins(cursor, event->key() != Qt::Key_Backspace, false);
    else if (cursor.hasSelection() && (deleteKey || !event->text().isEmpty())) {
        // A selection that starts at a join takes it along: left behind before an emptied
        // paragraph it would show as an empty line.
        QTextCursor wider(document());
        wider.setPosition(cursor.selectionStart());
        if (crossJoins(wider, false, false)) {
            wider.setPosition(cursor.selectionEnd(), QTextCursor::KeepAnchor);
            cursor = wider;
            moved = true;
        }
    }
    if (moved)
        setTextCursor(cursor);
    return false; // Qt's own handling goes on from there
}

QMimeData *TextEditor::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    if (m_joins.before(cursor.selectionEnd()) == m_joins.before(cursor.selectionStart()))
        return QPlainTextEdit::createMimeDataFromSelection();
    QString text = textRange(caretOf(cursor.selectionStart()), caretOf(cursor.selectionEnd()));
    text.replace(LineBreak, QStringLiteral("\n"));
    auto *mime = new QMimeData;
    mime->setText(text);
    return mime;
}

void TextEditor::keyReleaseEvent(QKeyEvent *event)
{
    // Held down, a key repeats its presses but is let go once.
    if (IsEnter(event) && !event->isAutoRepeat())
        emit keyReleased(KeyCode::Enter);
    QPlainTextEdit::keyReleaseEvent(event);
}

} // namespace tavrin
