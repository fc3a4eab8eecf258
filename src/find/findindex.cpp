#include "findindex.h"

#include "foldtext.h"
#include "store/notereader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace tavrin {

namespace {

// The engine's binary order of two texts stored as UTF-16LE: byte by byte, low byte first.
int CompareLE(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y)
            continue;
        if ((x & 0xff) != (y & 0xff))
            return (x & 0xff) < (y & 0xff) ? -1 : 1;
        return (x >> 8) < (y >> 8) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

QString FindIndex::searchable(QStringView title, QStringView text)
{
    if (text.startsWith(title))
        return text.toString();
    return title.toString() + QChar(Separator) + text.toString();
}

bool FindIndex::Before(bool utf16le, const Place &a, const Place &b)
{
    if (a.istop != b.istop)
        return a.istop > b.istop;
    const int c = utf16le ? CompareLE(a.key, b.key) : a.key.compare(b.key);
    if (c != 0)
        return c > 0;
    return a.rowid < b.rowid;
}

qsizetype FindIndex::size() const
{
    if (!m_base)
        return 0;
    qsizetype dead = 0;
    for (const std::uint64_t w : m_dead)
        dead += std::popcount(w);
    return qsizetype(m_base->docs()) - dead + qsizetype(m_apart.size());
}

qsizetype FindIndex::textUnits() const
{
    qsizetype units = m_base ? qsizetype(m_base->textUnits()) : 0;
    for (const Apart &a : m_apart)
        units += qsizetype(a.text.size());
    return units;
}

void FindIndex::adopt(std::unique_ptr<GramIndex> base)
{
    m_base = std::move(base);
    m_utf16le = m_base->utf16le();
    m_dead.assign(m_base->words(), 0);
    for (std::uint32_t d = 0; d < m_base->docs(); ++d)
        if (m_base->rank(d) == GramIndex::NoRank)
            m_dead[d / 64] |= 1ull << (d % 64);
    m_apart.clear();
    m_changedRows.clear();
    m_lastQuery.clear();
    m_lastMatches.clear();
}

Result<> FindIndex::load(NoteReader &reader, std::unique_ptr<BlobWriter> out,
                         const GramIndex::Stamp &stamp, const std::function<bool()> &stopped)
{
    const Result<bool> utf16le = reader.storesUtf16le();
    if (!utf16le)
        return utf16le.error();

    // The texts in rowid slices, so that no read holds the store long.
    GramIndexWriter writer(std::move(out));
    std::u16string folded;
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        const Result<int> rows = reader.eachText(
            after, SliceRows, [&](qint64 rowid, QStringView title, QStringView body) {
                after = rowid;
                folded.clear();
                foldText(searchable(title, body), folded);
                writer.add(rowid, folded);
            });
        if (!rows)
            return rows.error();
        if (*rows < SliceRows)
            break;
        if (stopped && stopped())
            return Error(Error::Kind::FindRead, QString(), QStringLiteral("stopped"));
    }

    // The list last, once the segments' work has been let go. A note deleted between the two
    // reads is left out; one added between them comes in with the next refresh.
    writer.endTexts();
    GramIndex::Listed listed;
    listed.expect(writer.docs() + writer.docs() / 64 + 16);
    if (Result<> order = reader.eachInListOrder(
            [&](qint64 rowid, qint64 istop, QStringView key) { listed.add(rowid, istop, key); });
        !order)
        return order;
    std::unique_ptr<GramIndex> base = writer.finish(std::move(listed), *utf16le, stamp);
    if (!base)
        return Error(Error::Kind::FindRead, QString(),
                     QStringLiteral("the find index could not be written"));
    adopt(std::move(base));
    return {};
}

void FindIndex::drop(qint64 rowid)
{
    if (const qint64 d = m_base->docOf(rowid); d >= 0)
        m_dead[size_t(d) / 64] |= 1ull << (d % 64);
    std::erase_if(m_apart, [rowid](const Apart &a) { return a.rowid == rowid; });
}

Result<> FindIndex::refresh(NoteReader &reader, const std::vector<qint64> &rowids)
{
    if (!m_base)
        return {};
    std::unordered_set<qint64> seen(m_changedRows.begin(), m_changedRows.end());
    for (const qint64 rowid : rowids) {
        const Result<std::optional<NoteReader::Note>> note = reader.note(rowid);
        if (!note)
            return note.error();
        drop(rowid);
        if (seen.insert(rowid).second)
            m_changedRows.push_back(rowid);
        if (*note) {
            const NoteReader::Note &n = **note;
            Apart a { rowid, n.istop, n.key, {} };
            foldText(searchable(n.title, n.text), a.text);
            const Place p { a.istop, a.key, a.rowid };
            const auto at = std::lower_bound(m_apart.begin(), m_apart.end(), p,
                                             [this](const Apart &x, const Place &y) {
                                                 return before({ x.istop, x.key, x.rowid }, y);
                                             });
            m_apart.insert(at, std::move(a));
        }
    }
    return {};
}

bool FindIndex::search(std::u16string_view query, qsizetype limit, std::vector<FindHit> &hits,
                       qsizetype &count, const std::function<bool()> &cancelled, bool places) const
{
    hits.clear();
    count = 0;
    if (query.empty() || !m_base)
        return true;
    const GramIndex &base = *m_base;
    std::vector<std::uint64_t> matches;
    const bool narrower = !m_lastQuery.empty() && query.find(m_lastQuery) != query.npos;
    if (!base.search(query, m_dead, matches, cancelled, narrower ? &m_lastMatches : nullptr))
        return false;
    if (!base.sound()) {
        m_lastQuery.clear();
        return true;
    }
    m_lastQuery = query;
    m_lastMatches = matches;
    qsizetype baseCount = 0;
    for (const std::uint64_t w : matches)
        baseCount += std::popcount(w);

    // The base's first `limit` in list order: walked along the list when matches are many,
    // sorted by place when they are few.
    std::vector<std::uint32_t> first;
    auto has = [&](std::uint32_t d) { return (matches[d / 64] >> (d % 64)) & 1; };
    if (baseCount / 16 > limit) {
        for (std::uint32_t r = 0; r < base.ranked() && qsizetype(first.size()) < limit; ++r)
            if (has(base.docAt(r)))
                first.push_back(base.docAt(r));
    } else {
        for (std::size_t w = 0; w < matches.size(); ++w)
            for (std::uint64_t bits = matches[w]; bits; bits &= bits - 1)
                first.push_back(std::uint32_t(w * 64 + std::size_t(std::countr_zero(bits))));
        std::sort(first.begin(), first.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return base.rank(a) < base.rank(b); });
        if (qsizetype(first.size()) > limit)
            first.resize(size_t(limit));
    }

    // The notes written since, one by one.
    const char16_t *q = query.data();
    const qsizetype m = qsizetype(query.size());
    std::vector<std::pair<const Apart *, qsizetype>> apart;
    qsizetype apartCount = 0;
    for (const Apart &a : m_apart) {
        const qsizetype at = FindUnits(a.text.data(), qsizetype(a.text.size()), q, m);
        if (at < 0)
            continue;
        ++apartCount;
        if (qsizetype(apart.size()) < limit)
            apart.emplace_back(&a, at);
    }

    // The two merged in list order.
    std::size_t i = 0, j = 0;
    while (qsizetype(hits.size()) < limit && (i < first.size() || j < apart.size())) {
        bool takeBase = j == apart.size();
        if (!takeBase && i < first.size()) {
            const std::uint32_t d = first[i];
            const Apart &a = *apart[j].first;
            takeBase = before({ base.istop(d), base.key(d), base.rowid(d) },
                              { a.istop, a.key, a.rowid });
        }
        if (takeBase) {
            const std::uint32_t d = first[i++];
            qsizetype at = -1;
            if (places) {
                const std::u16string_view text = base.text(d);
                at = FindUnits(text.data(), qsizetype(text.size()), q, m);
            }
            hits.push_back({ base.rowid(d), at });
        } else {
            hits.push_back({ apart[j].first->rowid, apart[j].second });
            ++j;
        }
    }
    count = baseCount + apartCount;
    // What a base found damaged on the way gave is not an answer.
    if (!base.sound()) {
        hits.clear();
        count = 0;
        m_lastQuery.clear();
    }
    return true;
}

} // namespace tavrin
