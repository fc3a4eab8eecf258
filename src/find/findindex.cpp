#include "findindex.h"

#include "foldtext.h"
#include "store/notereader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>
#include <unordered_map>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tavrin {

namespace {

// Where q first occurs in s, or -1. Candidates are the places where both q's first and its last
// unit match, eight at a time.
qsizetype Find(const char16_t *s, qsizetype n, const char16_t *q, qsizetype m)
{
    if (m > n)
        return -1;
    const qsizetype last = n - m; // the last place q can start
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi16(short(q[0]));
    const __m128i final = _mm_set1_epi16(short(q[m - 1]));
    for (; i + 7 <= last; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + m - 1));
        unsigned mask = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, final))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            const qsizetype at = i + bit / 2;
            if (std::memcmp(s + at + 1, q + 1, size_t(m > 2 ? m - 2 : 0) * 2) == 0)
                return at;
            mask &= ~(3u << bit);
        }
    }
#endif
    for (; i <= last; ++i)
        if (s[i] == q[0] && std::memcmp(s + i, q, size_t(m) * 2) == 0)
            return i;
    return -1;
}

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

bool FindIndex::before(const Entry &a, const Entry &b) const
{
    if (a.istop != b.istop)
        return a.istop > b.istop;
    const int c = m_utf16le ? CompareLE(a.key, b.key) : QStringView(a.key).compare(b.key);
    if (c != 0)
        return c > 0;
    return a.rowid < b.rowid;
}

Result<> FindIndex::load(NoteReader &reader)
{
    const Result<bool> utf16le = reader.storesUtf16le();
    if (!utf16le)
        return utf16le.error();

    std::vector<Entry> entries;
    if (Result<> order = reader.eachInListOrder([&](qint64 rowid, qint64 istop, QStringView key) {
            entries.push_back({ rowid, istop, key.toString(), -1, 0 });
        });
        !order)
        return order;

    // The texts in rowid slices, so that no read holds the store long.
    std::u16string text;
    std::unordered_map<qint64, std::pair<qsizetype, qsizetype>> where;
    where.reserve(entries.size());
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        const Result<int> rows = reader.eachText(
            after, SliceRows, [&](qint64 rowid, QStringView title, QStringView body) {
                after = rowid;
                const qsizetype from = qsizetype(text.size());
                foldText(searchable(title, body), text);
                where[rowid] = { from, qsizetype(text.size()) - from };
            });
        if (!rows)
            return rows.error();
        if (*rows < SliceRows)
            break;
    }

    // A note deleted between the two reads is left out; one added between them comes in with
    // the next refresh.
    std::erase_if(entries, [&](Entry &e) {
        const auto it = where.find(e.rowid);
        if (it == where.end())
            return true;
        e.offset = it->second.first;
        e.length = it->second.second;
        return false;
    });
    // The text grew by doubling; what it holds is all it keeps.
    text.shrink_to_fit();
    m_entries = std::move(entries);
    m_text = std::move(text);
    m_dead = 0;
    for (const auto &[rowid, span] : where)
        m_dead += span.second;
    for (const Entry &e : m_entries)
        m_dead -= e.length;
    m_utf16le = *utf16le;
    compactIfWasteful();
    return {};
}

Result<> FindIndex::refresh(NoteReader &reader, const std::vector<qint64> &rowids)
{
    for (const qint64 rowid : rowids) {
        const Result<std::optional<NoteReader::Note>> note = reader.note(rowid);
        if (!note)
            return note.error();
        const auto old = std::find_if(m_entries.begin(), m_entries.end(),
                                      [rowid](const Entry &e) { return e.rowid == rowid; });
        if (old != m_entries.end()) {
            m_dead += old->length;
            m_entries.erase(old);
        }
        if (*note) {
            const NoteReader::Note &n = **note;
            Entry e { rowid, n.istop, n.key, qsizetype(m_text.size()), 0 };
            foldText(searchable(n.title, n.text), m_text);
            e.length = qsizetype(m_text.size()) - e.offset;
            const auto at
                = std::lower_bound(m_entries.begin(), m_entries.end(), e,
                                   [this](const Entry &a, const Entry &b) { return before(a, b); });
            m_entries.insert(at, std::move(e));
        }
    }
    compactIfWasteful();
    return {};
}

void FindIndex::compactIfWasteful()
{
    if (m_dead < (1 << 20) || m_dead * 2 < qsizetype(m_text.size()))
        return;
    std::u16string text;
    text.reserve(m_text.size() - size_t(m_dead));
    for (Entry &e : m_entries) {
        const qsizetype from = qsizetype(text.size());
        text.append(m_text, size_t(e.offset), size_t(e.length));
        e.offset = from;
    }
    m_text = std::move(text);
    m_dead = 0;
}

bool FindIndex::search(std::u16string_view query, qsizetype limit, std::vector<FindHit> &hits,
                       qsizetype &count, const std::function<bool()> &cancelled) const
{
    hits.clear();
    count = 0;
    if (query.empty())
        return true;

    const qsizetype n = size();
    constexpr qsizetype PerThreadAtLeast = 4096;
    const qsizetype threads
        = std::clamp<qsizetype>(std::min<qsizetype>(std::thread::hardware_concurrency(), 8), 1,
                                std::max<qsizetype>(1, n / PerThreadAtLeast));

    struct Part
    {
        std::vector<FindHit> hits;
        qsizetype count = 0;
    };
    std::atomic<bool> stop { false };
    std::vector<Part> parts(static_cast<size_t>(threads));
    const char16_t *q = query.data();
    const qsizetype m = qsizetype(query.size());

    auto scan = [&](qsizetype part) {
        Part &out = parts[size_t(part)];
        const qsizetype from = n * part / threads, to = n * (part + 1) / threads;
        for (qsizetype i = from; i < to; ++i) {
            // Only the first thread asks; the others follow its answer.
            if ((i - from) % 4096 == 0 && cancelled) {
                if (part == 0 && cancelled())
                    stop = true;
                if (stop.load(std::memory_order_relaxed))
                    return;
            }
            const Entry &e = m_entries[size_t(i)];
            const qsizetype at = Find(m_text.data() + e.offset, e.length, q, m);
            if (at < 0)
                continue;
            ++out.count;
            if (qsizetype(out.hits.size()) < limit)
                out.hits.push_back({ e.rowid, at });
        }
    };

    std::vector<std::thread> workers;
    for (qsizetype t = 1; t < threads; ++t)
        workers.emplace_back(scan, t);
    scan(0);
    for (std::thread &w : workers)
        w.join();

    if (stop)
        return false;
    for (const Part &p : parts) {
        count += p.count;
        for (const FindHit &h : p.hits)
            if (qsizetype(hits.size()) < limit)
                hits.push_back(h);
    }
    return true;
}

} // namespace tavrin
