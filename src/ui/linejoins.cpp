#include "linejoins.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace tavrin {

namespace {

// Kept apart from any property Qt sets on a format.
constexpr int JoinProperty = QTextFormat::UserProperty + 0x4a4e;

bool IsLineBreak(QChar c)
{
    return c == u'\r' || c == u'\n' || c == QChar::ParagraphSeparator;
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

LineJoins::LineJoins(QTextDocument *document)
    : m_document(document)
{
    rescan();
    connect(document, &QTextDocument::contentsChange, this, &LineJoins::changed);
}

bool LineJoins::isJoin(const QTextCharFormat &format)
{
    return format.hasProperty(JoinProperty);
}

QTextCharFormat LineJoins::plainFormat(QTextCharFormat format)
{
    format.clearProperty(JoinProperty);
    return format;
}

bool LineJoins::continuesLine(const QTextBlock &block) const
{
    return std::binary_search(m_starts.begin(), m_starts.end(), block.position());
}

qsizetype LineJoins::before(int position) const
{
    return std::upper_bound(m_starts.begin(), m_starts.end(), position) - m_starts.begin();
}

QString LineJoins::withoutJoins(const QString &raw) const
{
    if (m_starts.empty())
        return raw;
    QString out;
    out.reserve(raw.size() - count());
    qsizetype from = 0;
    for (const int start : m_starts) {
        // The join's separator is the character before its paragraph.
        out += QStringView(raw).mid(from, start - 1 - from);
        from = start;
    }
    out += QStringView(raw).mid(from);
    return out;
}

void LineJoins::changed(int from, int removed, int added)
{
    // A change replaces [from, from + removed) by [from, from + added): paragraphs starting inside
    // it went or are new, the ones after it moved.
    const int length = m_document->characterCount();
    if (from <= 0 && added >= length - 1) {
        rescan();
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
        if (isJoin(b.charFormat()))
            found.push_back(b.position());
    }
    m_starts.insert(m_starts.begin() + at, found.begin(), found.end());
    if (!m_starts.empty() && m_starts.back() >= length)
        rescan(); // the change was reported narrower than it was
}

void LineJoins::rescan()
{
    m_starts.clear();
    for (QTextBlock b = m_document->begin().next(); b.isValid(); b = b.next()) {
        if (isJoin(b.charFormat()))
            m_starts.push_back(b.position());
    }
}

void LineJoins::insert(QTextCursor &cursor, QStringView text, qsizetype splitChars)
{
    const QTextCharFormat plain = plainFormat(cursor.charFormat());
    QTextCharFormat join = plain;
    join.setProperty(JoinProperty, true);
    const qsizetype piece = std::max<qsizetype>(splitChars / 2, 2);

    cursor.beginEditBlock();
    cursor.removeSelectedText();
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start <= n) {
        qsizetype end = start;
        while (end < n && !IsLineBreak(text.at(end)))
            ++end;
        QStringView line = text.mid(start, end - start);
        while (line.size() >= splitChars) {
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

} // namespace tavrin
