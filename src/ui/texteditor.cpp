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

// A block's first character as a caret position: the line breaks before it count two each.
qsizetype CaretStart(const QTextBlock &block)
{
    return qsizetype(block.position()) + block.blockNumber();
}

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
    QString raw = document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, LineBreak);
    return raw;
}

QString TextEditor::snapshot() const
{
    return document()->toRawText();
}

void TextEditor::setText(const QString &text)
{
    // Busy, not frozen.
    const BusyCursor busy(text.size() >= BusyChars);
    wrapFor(LongestLine(text), true);
    setPlainText(OneBreakPerPair(text));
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
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QPlainTextEdit::insertFromMimeData(source);
}

qsizetype TextEditor::length() const
{
    const QTextDocument *doc = document();
    return qsizetype(doc->characterCount()) - 1 + (doc->blockCount() - 1);
}

qsizetype TextEditor::caret() const
{
    const QTextCursor cursor = textCursor();
    return qsizetype(cursor.position()) + cursor.blockNumber();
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
    cursor.insertText(OneBreakPerPair(text));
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
        const qsizetype start = CaretStart(block);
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
        // Then its CR LF, unless it is the last block.
        if (block.next().isValid()) {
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
    const QTextBlock block = blockAt(std::clamp<qsizetype>(pos, 0, length()));
    if (linesUp < 0 || block.blockNumber() < linesUp)
        return 0;
    return CaretStart(document()->findBlockByNumber(block.blockNumber() - linesUp));
}

QTextBlock TextEditor::blockAt(qsizetype pos) const
{
    // The last block that starts at or before pos; block lookups by number are logarithmic.
    const QTextDocument *doc = document();
    int lo = 0;
    int hi = doc->blockCount() - 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (CaretStart(doc->findBlockByNumber(mid)) <= pos)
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
    const qsizetype offset = std::min<qsizetype>(pos - CaretStart(block), block.length() - 1);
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

void TextEditor::keyReleaseEvent(QKeyEvent *event)
{
    // Held down, a key repeats its presses but is let go once.
    if (IsEnter(event) && !event->isAutoRepeat())
        emit keyReleased(KeyCode::Enter);
    QPlainTextEdit::keyReleaseEvent(event);
}

} // namespace tavrin
