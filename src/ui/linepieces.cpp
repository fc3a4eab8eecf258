#include "linepieces.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

namespace tavrin {

namespace {

const auto LineBreak = QStringLiteral("\r\n");

// Kept apart from any property Qt sets on a format.
constexpr int JoinProperty = QTextFormat::UserProperty + 0x4a4e;

// A block this long or shorter is read whole rather than through a cursor.
constexpr qsizetype ShortBlock = 4096;

bool IsJoin(const QTextCharFormat &format)
{
    return format.hasProperty(JoinProperty);
}

// The cursor's character format without the mark, for text and line breaks it inserts.
QTextCharFormat PlainFormat(QTextCharFormat format)
{
    format.clearProperty(JoinProperty);
    return format;
}

bool IsLineBreak(QChar c)
{
    return c == u'\r' || c == u'\n' || c == QChar::ParagraphSeparator;
}

bool IsEnter(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// Where a piece of a long line ends: near `target`, after a space or a punctuation mark when one
// is close, so the early break it shows falls where a wrap could; never inside a surrogate pair.
qsizetype PieceEnd(QStringView line, qsizetype target)
{
    const qsizetype lookBack = std::max<qsizetype>(target / 16, 1);
    for (qsizetype i = target; i > target - lookBack; --i) {
        const QChar c = line.at(i - 1);
        if (c.isSpace() || c.isPunct())
            return i;
    }
    if (line.at(target - 1).isHighSurrogate())
        return target + 1;
    return target;
}

} // namespace

LinePieces::LinePieces(QTextDocument *document, qsizetype splitChars)
    : m_document(document)
    , m_splitChars(splitChars)
{
    rescan();
    m_length = length();
    connect(document, &QTextDocument::contentsChange, this, &LinePieces::changed);
}

bool LinePieces::continuesLine(const QTextBlock &block)
{
    // A block's character format is its separator's, the character before it.
    return block.isValid() && block.position() > 0 && IsJoin(block.charFormat());
}

qsizetype LinePieces::before(int position) const
{
    return std::upper_bound(m_starts.begin(), m_starts.end(), position) - m_starts.begin();
}

QString LinePieces::text() const
{
    return textLater()();
}

std::function<QString()> LinePieces::textLater() const
{
    // The raw text: toPlainText() would turn non-breaking spaces into spaces.
    const QString raw = m_document->toRawText();
    QString out;
    if (m_starts.empty()) {
        out = raw;
    } else {
        out.reserve(raw.size() - qsizetype(m_starts.size()));
        qsizetype from = 0;
        for (const int start : m_starts) {
            // The join's separator is the character before its paragraph.
            out += QStringView(raw).mid(from, start - 1 - from);
            from = start;
        }
        out += QStringView(raw).mid(from);
    }
    // Building the CR LF pairs is what costs; U+2029 stands for each meanwhile, as the text
    // itself never holds one (it is a line break to the document).
    return [out = std::move(out)]() mutable {
        return out.replace(QChar::ParagraphSeparator, LineBreak);
    };
}

qsizetype LinePieces::length() const
{
    return qsizetype(m_document->characterCount()) - 1 + (m_document->blockCount() - 1)
        - 2 * qsizetype(m_starts.size());
}

qsizetype LinePieces::textPosition(int documentPosition) const
{
    // A line break counts one in the document and two here; a join one there and none here.
    return qsizetype(documentPosition) + m_document->findBlock(documentPosition).blockNumber()
        - 2 * before(documentPosition);
}

qsizetype LinePieces::textStart(const QTextBlock &block) const
{
    return qsizetype(block.position()) + block.blockNumber() - 2 * before(block.position());
}

QTextBlock LinePieces::blockAt(qsizetype pos) const
{
    // The last block that starts at or before pos. First from the document position pos would
    // have without line breaks and joins, moved by what they add up to in between: in a text of
    // lines a few steps.
    const int end = m_document->characterCount() - 1;
    const qsizetype total = std::max<qsizetype>(length(), 1);
    // Lines of about the same length put it close at once.
    QTextBlock b = m_document->findBlock(
        int(std::clamp<qsizetype>(qsizetype(double(pos) * end / total), 0, end)));
    for (int step = 0; step < 6 && b.isValid(); ++step) {
        const qsizetype start = textStart(b);
        if (start > pos) {
            b = m_document->findBlock(int(std::max<qsizetype>(0, b.position() - (start - pos))));
            continue;
        }
        const QTextBlock next = b.next();
        if (!next.isValid())
            return b;
        // A line break is one character in the document and two in the text, a join none.
        const bool join = std::binary_search(m_starts.begin(), m_starts.end(), next.position());
        const qsizetype nextStart = start + b.length() + (join ? -1 : 1);
        if (nextStart > pos)
            return b;
        b = m_document->findBlock(
            int(std::min<qsizetype>(end, next.position() + (pos - nextStart))));
    }
    // Else halving; block lookups by number are logarithmic.
    int lo = 0;
    int hi = m_document->blockCount() - 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (textStart(m_document->findBlockByNumber(mid)) <= pos)
            lo = mid;
        else
            hi = mid - 1;
    }
    return m_document->findBlockByNumber(lo);
}

int LinePieces::documentPosition(qsizetype pos) const
{
    pos = std::clamp<qsizetype>(pos, 0, length());
    const QTextBlock block = blockAt(pos);
    const qsizetype offset = std::min<qsizetype>(pos - textStart(block), block.length() - 1);
    return block.position() + int(offset);
}

QString LinePieces::textRange(qsizetype from, qsizetype to) const
{
    const qsizetype total = length();
    from = std::clamp<qsizetype>(from, 0, total);
    to = std::clamp<qsizetype>(to, from, total);
    QString out;
    if (from == to)
        return out;
    out.reserve(to - from);
    QTextCursor cursor(m_document);
    for (QTextBlock block = blockAt(from); block.isValid(); block = block.next()) {
        const qsizetype start = textStart(block);
        if (start >= to)
            break;
        const qsizetype textLength = block.length() - 1;
        // The block's own characters: of a short one from its text, else read from the
        // document's buffer span by span (a cursor's move lays out its line).
        const qsizetype a = std::max(from, start) - start;
        const qsizetype b = std::min(to, start + textLength) - start;
        if (b > a && textLength <= ShortBlock) {
            out += QStringView(block.text()).sliced(a, b - a);
        } else if (b > a) {
            cursor.setPosition(block.position() + int(a));
            cursor.setPosition(block.position() + int(b), QTextCursor::KeepAnchor);
            out += cursor.selectedText();
        }
        // Then its CR LF, unless it is the last block or the line goes on in the next.
        if (block.next().isValid() && !continuesLine(block.next())) {
            for (qsizetype i = textLength; i < textLength + 2; ++i) {
                if (start + i >= from && start + i < to)
                    out += LineBreak.at(i - textLength);
            }
        }
    }
    return out;
}

QTextBlock LinePieces::lineStart(QTextBlock block) const
{
    while (continuesLine(block))
        block = block.previous();
    return block;
}

qsizetype LinePieces::lineStartAbove(qsizetype pos, int linesUp) const
{
    if (linesUp < 0)
        return 0;
    QTextBlock block = lineStart(blockAt(std::clamp<qsizetype>(pos, 0, length())));
    for (int i = 0; i < linesUp; ++i) {
        if (!block.previous().isValid())
            return 0;
        block = lineStart(block.previous());
    }
    return textStart(block);
}

qsizetype LinePieces::readerLength() const
{
    return qsizetype(m_document->characterCount()) - 1 - qsizetype(m_starts.size());
}

qsizetype LinePieces::readerPosition(int documentPosition) const
{
    return qsizetype(documentPosition) - before(documentPosition);
}

int LinePieces::documentPositionOfReader(qsizetype pos) const
{
    pos = std::clamp<qsizetype>(pos, 0, readerLength());
    // The joins wholly before pos: join i's paragraph starts at reader position start - i - 1.
    qsizetype lo = 0;
    qsizetype hi = qsizetype(m_starts.size());
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (m_starts[std::size_t(mid)] - mid - 1 < pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    return int(pos + lo);
}

QString LinePieces::readerRange(qsizetype from, qsizetype to) const
{
    from = std::clamp<qsizetype>(from, 0, readerLength());
    to = std::clamp<qsizetype>(to, from, readerLength());
    const int a = documentPositionOfReader(from);
    const int b = documentPositionOfReader(to);
    QTextCursor cursor(m_document);
    cursor.setPosition(a);
    cursor.setPosition(b, QTextCursor::KeepAnchor);
    QString out = cursor.selectedText();
    // The separators of the joins inside, from the last.
    const auto first = std::upper_bound(m_starts.begin(), m_starts.end(), a);
    const auto last = std::upper_bound(first, m_starts.end(), b);
    for (auto it = last; it != first;) {
        --it;
        out.remove(*it - 1 - a, 1);
    }
    out.replace(QChar::ParagraphSeparator, u'\n');
    return out;
}

void LinePieces::changed(int from, int removed, int added)
{
    // A change replaces [from, from + removed) by [from, from + added): paragraphs starting inside
    // it went or are new, the ones after it moved.
    const int length = m_document->characterCount();
    if (from <= 0 && added >= length - 1) {
        rescan();
        follow(0, length, true);
        return;
    }
    const auto first = std::upper_bound(m_starts.begin(), m_starts.end(), from);
    const auto last = std::upper_bound(first, m_starts.end(), from + removed);
    const qsizetype at = m_starts.erase(first, last) - m_starts.begin();
    for (auto it = m_starts.begin() + at; it != m_starts.end(); ++it)
        *it += added - removed;
    std::vector<int> found;
    for (QTextBlock b = m_document->findBlock(from).next();
         b.isValid() && b.position() <= from + added; b = b.next()) {
        if (IsJoin(b.charFormat()))
            found.push_back(b.position());
    }
    m_starts.insert(m_starts.begin() + at, found.begin(), found.end());
    // The change was reported narrower than it was: the follower gets the whole text.
    const bool narrower = !m_starts.empty() && m_starts.back() >= length;
    if (narrower)
        rescan();
    follow(from, added, narrower);
}

void LinePieces::follow(int from, int added, bool whole)
{
    const qsizetype was = m_length;
    m_length = length();
    if (!m_follow)
        return;
    // The text before and after the change is as it was, so its text positions are too; what
    // went is what the length does not account for. A change at the very end is reported with
    // the paragraph end after it.
    const int end = m_document->characterCount() - 1;
    const int first = std::clamp(from, 0, end);
    const int last = int(std::clamp<qsizetype>(qsizetype(from) + added, first, end));
    const qsizetype at = whole ? 0 : textPosition(first);
    const bool shortChange = !whole && last - first <= ShortChange;
    const QString inserted = shortChange ? shortRange(first, last) : QString();
    const qsizetype to = whole ? m_length : shortChange ? at + inserted.size() : textPosition(last);
    const qsizetype removed = was - (m_length - (to - at));
    if (removed < 0 || at + removed > was) {
        m_follow({ 0, was, {}, [this] { return text(); } });
        return;
    }
    if (shortChange)
        m_follow({ at, removed, inserted });
    else
        m_follow({ at, removed, {}, [this, at, to] { return textRange(at, to); } });
}

QString LinePieces::shortRange(int from, int to) const
{
    QString out;
    out.reserve(2 * (to - from));
    for (int p = from; p < to; ++p) {
        const QChar c = m_document->characterAt(p);
        if (c != QChar::ParagraphSeparator)
            out += c;
        else if (!std::binary_search(m_starts.begin(), m_starts.end(), p + 1))
            out += LineBreak; // not a join's
    }
    return out;
}

void LinePieces::rescan()
{
    m_starts.clear();
    // A text put in whole has no joins, and a look at the document's few formats says so
    // without a walk through all its paragraphs.
    const QList<QTextFormat> formats = m_document->allFormats();
    if (std::none_of(formats.begin(), formats.end(),
                     [](const QTextFormat &f) { return f.hasProperty(JoinProperty); }))
        return;
    for (QTextBlock b = m_document->begin().next(); b.isValid(); b = b.next()) {
        if (IsJoin(b.charFormat()))
            m_starts.push_back(b.position());
    }
}

void LinePieces::insert(QTextCursor &cursor, QStringView text) const
{
    const QTextCharFormat plain = PlainFormat(cursor.charFormat());
    QTextCharFormat join = plain;
    join.setProperty(JoinProperty, true);
    const qsizetype piece = std::max<qsizetype>(m_splitChars / 2, 2);

    cursor.beginEditBlock();
    cursor.removeSelectedText();
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start <= n) {
        qsizetype end = start;
        while (end < n && !IsLineBreak(text.at(end)))
            ++end;
        QStringView line = text.mid(start, end - start);
        while (line.size() >= m_splitChars) {
            const qsizetype cut = PieceEnd(line, piece);
            cursor.insertText(line.left(cut).toString(), plain);
            cursor.insertBlock(cursor.blockFormat(), join);
            line = line.mid(cut);
        }
        if (!line.isEmpty())
            cursor.insertText(line.toString(), plain);
        if (end == n)
            break;
        cursor.insertBlock(cursor.blockFormat(), plain);
        start = end + (text.at(end) == u'\r' && end + 1 < n && text.at(end + 1) == u'\n' ? 2 : 1);
    }
    cursor.endEditBlock();
}

bool LinePieces::pastesItself(const QTextCursor &cursor, qsizetype line) const
{
    return splits(line) || IsJoin(cursor.charFormat());
}

bool LinePieces::crossJoins(QTextCursor &cursor, bool forward, bool select) const
{
    const auto mode = select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    bool moved = false;
    if (forward) {
        while (cursor.atBlockEnd() && continuesLine(cursor.block().next())) {
            cursor.setPosition(cursor.position() + 1, mode);
            moved = true;
        }
    } else {
        while (cursor.atBlockStart() && continuesLine(cursor.block())) {
            cursor.setPosition(cursor.position() - 1, mode);
            moved = true;
        }
    }
    return moved;
}

std::optional<int> LinePieces::wordMove(const QTextCursor &cursor, bool forward) const
{
    const QTextBlock block = cursor.block();
    if (!continuesLine(block) && !continuesLine(block.next()))
        return std::nullopt;
    QTextBlock last = block;
    while (continuesLine(last.next()))
        last = last.next();
    const qsizetype lineStart = textStart(this->lineStart(block));
    const qsizetype lineEnd = textStart(last) + last.length() - 1;
    const qsizetype from = textPosition(cursor.position());
    // At the line's end or start Qt's own move goes on to the next or previous line.
    if (forward ? from == lineEnd : from == lineStart)
        return std::nullopt;
    // Qt's own move on the joined text around the caret, in a span that grows until the move
    // ends inside it: a word ends at the same place in the span as in the whole line.
    constexpr qsizetype Context = 16;
    for (qsizetype reach = 1024;; reach *= 4) {
        const qsizetype a = std::max(lineStart, from - (forward ? Context : reach));
        const qsizetype b = std::min(lineEnd, from + (forward ? reach : Context));
        QTextLayout layout(textRange(a, b));
        const int at = int(from - a);
        const qsizetype to = a
            + (forward ? layout.nextCursorPosition(at, QTextLayout::SkipWords)
                       : layout.previousCursorPosition(at, QTextLayout::SkipWords));
        if (forward ? to < b || b == lineEnd : to > a || a == lineStart)
            return documentPosition(to);
    }
}

LinePieces::KeyRule LinePieces::key(QTextCursor &cursor, const QKeyEvent *event) const
{
    if (m_starts.empty() && !IsJoin(cursor.charFormat()))
        return KeyRule::QtGoesOn;
    if (IsEnter(event)
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        // A line break in place of the join it stands at, never beside it: a join before an
        // empty paragraph would show as an empty line that is not there.
        if (!cursor.hasSelection()) {
            crossJoins(cursor, false, false);
            crossJoins(cursor, true, true);
        }
        cursor.insertBlock(cursor.blockFormat(), PlainFormat(cursor.charFormat()));
        return KeyRule::Done;
    }
    // A selection that starts at a join takes it along: left behind before an emptied paragraph
    // it would show as an empty line.
    auto takeJoinAlong = [this](QTextCursor &c) {
        QTextCursor wider(m_document);
        wider.setPosition(c.selectionStart());
        if (!crossJoins(wider, false, false))
            return false;
        wider.setPosition(c.selectionEnd(), QTextCursor::KeepAnchor);
        c = wider;
        return true;
    };

    const bool wordNext = event->matches(QKeySequence::MoveToNextWord);
    const bool wordPrevious = event->matches(QKeySequence::MoveToPreviousWord);
    const bool selectWordNext = event->matches(QKeySequence::SelectNextWord);
    const bool selectWordPrevious = event->matches(QKeySequence::SelectPreviousWord);
    const bool deleteWordNext = event->matches(QKeySequence::DeleteEndOfWord);
    const bool deleteWordPrevious = event->matches(QKeySequence::DeleteStartOfWord);
    if (wordNext || wordPrevious || selectWordNext || selectWordPrevious) {
        const std::optional<int> to = wordMove(cursor, wordNext || selectWordNext);
        if (!to)
            return KeyRule::QtGoesOn;
        const bool select = selectWordNext || selectWordPrevious;
        cursor.setPosition(*to, select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        return KeyRule::Done;
    }
    if (deleteWordNext || deleteWordPrevious) {
        if (!cursor.hasSelection()) {
            const std::optional<int> to = wordMove(cursor, deleteWordNext);
            if (!to)
                return KeyRule::QtGoesOn;
            cursor.setPosition(*to, QTextCursor::KeepAnchor);
        }
        takeJoinAlong(cursor);
        cursor.removeSelectedText();
        return KeyRule::Done;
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
    else if (cursor.hasSelection() && (deleteKey || !event->text().isEmpty()))
        moved = takeJoinAlong(cursor);
    return moved ? KeyRule::Moved : KeyRule::QtGoesOn;
}

std::optional<QString> LinePieces::copiedText(const QTextCursor &cursor) const
{
    if (before(cursor.selectionEnd()) == before(cursor.selectionStart()))
        return std::nullopt;
    QString text
        = textRange(textPosition(cursor.selectionStart()), textPosition(cursor.selectionEnd()));
    text.replace(LineBreak, QStringLiteral("\n"));
    return text;
}

} // namespace tavrin
