#include "gramindex.h"

#include "findpool.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <future>
#include <thread>

#include <malloc.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tavrin {

namespace {

constexpr char Magic[8] = { 'T', 'V', 'R', 'N', 'F', 'I', 'N', 'D' };
constexpr std::uint32_t Version = 3;
// Written last, so that a file cut short is never taken for an index.
constexpr std::uint64_t Complete = 0x6574656c706d6f43ull;

// Postings store a note's place in its segment in 16 bits, so a segment cannot hold more than
// 65536 notes.
constexpr std::uint32_t S = GramIndex::SegmentDocs;
constexpr std::uint32_t SegWords = S / 64;
// A list longer than this takes more room than a bitmap of the segment.
constexpr std::uint32_t BitmapFrom = S / 16;
// One bit for each note of a full segment, counted in 16-bit units. A list takes one unit per
// note, so at S / 16 notes both forms are the same size.
constexpr std::uint32_t BitmapUnits = S / 16;

struct Header
{
    char magic[8];
    std::uint32_t version;
    std::uint32_t segmentDocs;
    std::uint64_t docs, ranked, segments, textUnits;
    std::uint64_t rowidsAt, istopAt, keyOffAt, keysAt, keyUnits, rankAt, orderAt, segDirAt;
    std::uint64_t utf16le;
    GramIndex::Stamp stamp;
    std::uint64_t sum; // of this header (with sum and complete zero) and the tables
    std::uint64_t complete;
};

struct SegHeader
{
    std::uint32_t docs, grams;
    std::uint64_t textUnits, postUnits;
    std::uint64_t textOffAt, textAt, codesAt, countsAt, offsAt, postAt; // from the segment's start
    // Of this header (with both sums zero) and the segment's lists; and of it and its texts.
    std::uint64_t listsSum, textsSum;
};

// A checksum over a run of arrays.
class Sum
{
public:
    Sum() { XXH3_64bits_reset(&m_state); }
    template<typename T> Sum &add(const T *p, std::uint64_t n)
    {
        XXH3_64bits_update(&m_state, p, std::size_t(n) * sizeof(T));
        return *this;
    }
    std::uint64_t value() const { return XXH3_64bits_digest(&m_state); }

private:
    XXH3_state_t m_state;
};

// The tables' sum (in the order they are written), finished with the header's.
std::uint64_t HeaderSum(Sum tables, Header h)
{
    h.sum = h.complete = 0;
    return tables.add(&h, 1).value();
}

std::uint64_t TablesSum(const Header &h, const qint64 *rowids, const qint64 *istop,
                        const std::uint32_t *keyOff, const char16_t *keys,
                        const std::uint32_t *rank, const std::uint32_t *order,
                        const std::uint64_t *dir)
{
    Sum sum;
    sum.add(rowids, h.docs)
        .add(istop, h.docs)
        .add(keyOff, h.docs + 1)
        .add(keys, h.keyUnits)
        .add(rank, h.docs)
        .add(order, h.ranked)
        .add(dir, h.segments);
    return HeaderSum(sum, h);
}

// Adds bytes of the blob at p to sum; those of a mapped file are copied out a block at a time
// rather than paged in through the map. False when the file no longer holds them.
bool SumPart(Sum &sum, const IndexBlob &blob, const void *p, std::size_t bytes)
{
    const auto *at = static_cast<const char *>(p);
    if (!blob.mapped()) {
        sum.add(at, bytes);
        return true;
    }
    constexpr std::size_t Block = 1 << 20;
    std::vector<char> block(std::min(bytes, Block));
    const std::uint64_t offset = std::uint64_t(at - blob.data());
    for (std::size_t done = 0; done < bytes;) {
        const std::size_t n = std::min(Block, bytes - done);
        if (!blob.read(offset + done, block.data(), n))
            return false;
        sum.add(block.data(), n);
        done += n;
    }
    return true;
}

Sum SegSum(SegHeader h)
{
    h.listsSum = h.textsSum = 0;
    Sum sum;
    sum.add(&h, 1);
    return sum;
}

// A zero unit takes part in no gram. Pair(0, b) would equal b, the code of the single unit b;
// without zeros, single units stay below 65536 and pairs start there.
inline bool Unit(char16_t c)
{
    return c != 0;
}

// The first unit goes in the high half, so "ab" is 0x00610062 and sorts beside the other pairs
// that begin with "a".
inline std::uint32_t Pair(char16_t a, char16_t b)
{
    return std::uint32_t(a) << 16 | b;
}

// Folded text holds no capital A to Z: the pairs that would begin with one are left out, and
// their codes name the triples of printable ASCII, which Latin queries need to be selective.
inline bool PairIndexed(char16_t a)
{
    return a < u'A' || a > u'Z';
}
constexpr std::uint32_t Printable = 95;
// 95 cubed is 857375 codes. From TripleBase, 4259840, they end before 5117215, below the 5963776
// where pairs beginning with the unit after Z start.
constexpr std::uint32_t TripleCodes = Printable * Printable * Printable;
constexpr std::uint32_t TripleBase = std::uint32_t(u'A') << 16;
static_assert(TripleBase + TripleCodes <= (std::uint32_t(u'Z') + 1) << 16);

inline bool Ascii(char16_t c)
{
    return c >= 0x20 && c < 0x20 + Printable;
}

// The triple's place among all triples, or NoTriple.
constexpr std::uint32_t NoTriple = 0xffffffffu;
// Reads the three units as digits in base 95, so p must have three units to read. For "abc" the
// digits are 65, 66 and 67, giving (65 * 95 + 66) * 95 + 67 = 592962.
inline std::uint32_t Triple(const char16_t *p)
{
    if (!Ascii(p[0]) || !Ascii(p[1]) || !Ascii(p[2]))
        return NoTriple;
    return ((std::uint32_t(p[0]) - 0x20) * Printable + (p[1] - 0x20)) * Printable + (p[2] - 0x20);
}

// The grams a query's answer is read from, and whether their lists are the answer or only
// narrow down the notes to read.
struct Plan
{
    std::vector<std::uint32_t> codes;
    bool exact = false;
};

// Takes a query of at least one unit. "abcd" gives the pairs ab, bc, cd and the triples abc, bcd;
// a note can hold all of these in separate places, so its text must still be read. For "ab" or
// "abc" one gram is the whole query, and its list is the answer.
Plan PlanFor(std::u16string_view q)
{
    Plan plan;
    const std::size_t m = q.size();
    if (m == 1) {
        plan.codes.push_back(q[0]);
        plan.exact = true;
        return plan;
    }
    bool everyPair = true;
    bool triple = false;
    for (std::size_t i = 0; i + 1 < m; ++i) {
        if (PairIndexed(q[i]))
            plan.codes.push_back(Pair(q[i], q[i + 1]));
        else
            everyPair = false;
        if (i + 2 < m) {
            if (const std::uint32_t t = Triple(q.data() + i); t != NoTriple) {
                plan.codes.push_back(TripleBase + t);
                triple = true;
            }
        }
    }
    // Reached when every pair begins with a capital A to Z and no triple is printable ASCII. The
    // single units still narrow the notes, and the plan stays inexact.
    if (plan.codes.empty())
        plan.codes.assign(q.begin(), q.end());
    plan.exact = (m == 2 && everyPair) || (m == 3 && triple);
    // Repeated grams would only be intersected with themselves: "aaaa" yields aa three times and
    // aaa twice, and keeps one of each.
    std::sort(plan.codes.begin(), plan.codes.end());
    plan.codes.erase(std::unique(plan.codes.begin(), plan.codes.end()), plan.codes.end());
    return plan;
}

// Whether [at, at + n * size) lies within a blob of total bytes.
bool Within(std::uint64_t at, std::uint64_t n, std::uint64_t size, std::uint64_t total)
{
    // The order matters: at <= total keeps the subtraction from wrapping, and dividing the room
    // left avoids an overflow in n * size. With total 100, at 40 and size 8, up to 7 elements fit.
    // Offsets must be multiples of eight so that the tables can be read in place.
    return at <= total && at % 8 == 0 && n <= (total - at) / size;
}

template<typename T> const T *At(const char *base, std::uint64_t at)
{
    return reinterpret_cast<const T *>(base + at);
}

} // namespace

// Returns where q first occurs in s, or -1. m must be at least 1, since the first and last units
// of q are read without a check.
qsizetype FindUnits(const char16_t *s, qsizetype n, const char16_t *q, qsizetype m)
{
    if (m > n)
        return -1;
    const qsizetype last = n - m; // the last place q can start
    qsizetype i = 0;
#ifdef __SSE2__
    // Candidates are the places where both q's first and its last unit match, eight at a time.
    const __m128i first = _mm_set1_epi16(short(q[0]));
    const __m128i final = _mm_set1_epi16(short(q[m - 1]));
    // All eight starts must be possible ones: i + 7 <= last also keeps the second load, which ends
    // at s[i + m + 6], inside the n units.
    for (; i + 7 <= last; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + m - 1));
        // The mask has two bits per 16-bit unit, hence bit / 2 below and the clearing of two bits
        // at a time. If bits 6 and 7 are the lowest set, the candidate is i + 3.
        unsigned mask = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, final))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            const qsizetype at = i + bit / 2;
            // The first and last units already match, so only those between them are compared; for
            // m of 1 or 2 there are none and the candidate is a hit.
            if (std::memcmp(s + at + 1, q + 1, size_t(m > 2 ? m - 2 : 0) * 2) == 0)
                return at;
            mask &= ~(3u << bit);
        }
    }
#endif
    // Takes the last starts, too few for a full step of eight, or all of them where SSE2 is not
    // available.
    for (; i <= last; ++i)
        if (s[i] == q[0] && std::memcmp(s + i, q, size_t(m) * 2) == 0)
            return i;
    return -1;
}

// Every read below checks the offsets it takes from the blob against the bounds held apart,
// even where they were checked before: a file written over under its mapping changes them.

QStringView GramIndex::key(std::uint32_t doc) const
{
    const std::uint32_t from = m_keyOff[doc], to = m_keyOff[doc + 1];
    if (from > to || to > m_keyUnits)
        return damaged(), QStringView();
    return QStringView(m_keys + from, qsizetype(to - from));
}

std::u16string_view GramIndex::text(std::uint32_t doc) const
{
    const Segment &seg = m_segments[doc / S];
    const std::uint32_t d = doc % S;
    const std::uint32_t from = seg.textOff[d], to = seg.textOff[d + 1];
    if (from > to || to > seg.textUnits)
        return damaged(), std::u16string_view();
    return { seg.text + from, to - from };
}

std::uint32_t GramIndex::docAt(std::uint32_t rank) const
{
    const std::uint32_t doc = m_order[rank];
    if (doc >= m_docs)
        return damaged(), 0;
    return doc;
}

// The binary search relies on strictly ascending rowids, which Open has checked. A rowid that is
// not indexed gives -1.
qint64 GramIndex::docOf(qint64 rowid) const
{
    const qint64 *end = m_rowids + m_docs;
    const qint64 *it = std::lower_bound(m_rowids, end, rowid);
    return it != end && *it == rowid ? qint64(it - m_rowids) : -1;
}

std::unique_ptr<GramIndex> GramIndex::Open(std::unique_ptr<IndexBlob> blob, bool sums)
{
    if (!blob || blob->size() < sizeof(Header))
        return nullptr;
    std::unique_ptr<GramIndex> index(new GramIndex);
    index->m_sums = sums;
    const char *base = blob->data();
    const std::uint64_t total = blob->size();
    if (!index->openTables(base, total))
        return nullptr;
    index->m_checked = std::make_unique<std::atomic<std::uint8_t>[]>(index->m_segments.size());
    index->m_blob = std::move(blob);
    // A file that changed while it was read is not the one checked.
    if (!index->sound())
        return nullptr;
    return index;
}

// The header and the tables of every doc, checked whole; then where each segment lies.
bool GramIndex::openTables(const char *base, std::uint64_t total)
{
    Header h;
    std::memcpy(&h, base, sizeof h);
    if (std::memcmp(h.magic, Magic, sizeof Magic) != 0 || h.version != Version || h.segmentDocs != S
        || h.complete != Complete || h.docs >= NoRank || h.ranked > h.docs
        || h.segments != (h.docs + S - 1) / S)
        return false;
    if (!Within(h.rowidsAt, h.docs, 8, total) || !Within(h.istopAt, h.docs, 8, total)
        || !Within(h.keyOffAt, h.docs + 1, 4, total) || !Within(h.keysAt, h.keyUnits, 2, total)
        || !Within(h.rankAt, h.docs, 4, total) || !Within(h.orderAt, h.ranked, 4, total)
        || !Within(h.segDirAt, h.segments, 8, total))
        return false;

    m_docs = std::uint32_t(h.docs);
    m_ranked = std::uint32_t(h.ranked);
    m_utf16le = h.utf16le != 0;
    m_stamp = h.stamp;
    m_keyUnits = h.keyUnits;
    m_rowids = At<qint64>(base, h.rowidsAt);
    m_istop = At<qint64>(base, h.istopAt);
    m_keyOff = At<std::uint32_t>(base, h.keyOffAt);
    m_keys = At<char16_t>(base, h.keysAt);
    m_rank = At<std::uint32_t>(base, h.rankAt);
    m_order = At<std::uint32_t>(base, h.orderAt);
    const std::uint64_t *dir = At<std::uint64_t>(base, h.segDirAt);
    if (m_sums && h.sum != TablesSum(h, m_rowids, m_istop, m_keyOff, m_keys, m_rank, m_order, dir))
        return false;

    for (std::uint32_t d = 0; d < m_docs; ++d) {
        if ((d > 0 && m_rowids[d] <= m_rowids[d - 1]) || m_keyOff[d + 1] < m_keyOff[d]
            || (m_rank[d] != NoRank && m_rank[d] >= m_ranked))
            return false;
    }
    if (m_keyOff[0] != 0 || m_keyOff[m_docs] != h.keyUnits)
        return false;
    for (std::uint32_t r = 0; r < m_ranked; ++r)
        if (m_order[r] >= m_docs || m_rank[m_order[r]] != r)
            return false;

    m_textUnits = 0;
    for (std::uint64_t s = 0; s < h.segments; ++s)
        if (!openSegment(base, total, dir[s], std::min<std::uint64_t>(S, h.docs - s * S)))
            return false;
    return true;
}

// Where a segment's arrays lie; what they hold is checked at the segment's first use.
bool GramIndex::openSegment(const char *base, std::uint64_t total, std::uint64_t at,
                            std::uint64_t docs)
{
    if (!Within(at, 1, sizeof(SegHeader), total))
        return false;
    SegHeader sh;
    std::memcpy(&sh, base + at, sizeof sh);
    const std::uint64_t left = total - at;
    if (sh.docs != docs || !Within(sh.textOffAt, sh.docs + 1, 4, left)
        || !Within(sh.textAt, sh.textUnits, 2, left) || !Within(sh.codesAt, sh.grams, 4, left)
        || !Within(sh.countsAt, sh.grams, 4, left) || !Within(sh.offsAt, sh.grams, 4, left)
        || !Within(sh.postAt, sh.postUnits, 2, left) || sh.textUnits >= 0xffffffffu
        || sh.postUnits >= 0xffffffffu)
        return false;
    const char *sb = base + at;
    m_segments.push_back({ sb, sh.docs, sh.grams, At<std::uint32_t>(sb, sh.textOffAt),
                           At<char16_t>(sb, sh.textAt), At<std::uint32_t>(sb, sh.codesAt),
                           At<std::uint32_t>(sb, sh.countsAt), At<std::uint32_t>(sb, sh.offsAt),
                           At<std::uint16_t>(sb, sh.postAt), sh.textUnits, sh.postUnits });
    m_textUnits += sh.textUnits;
    return true;
}

void GramIndex::releaseLists(const Segment &seg) const
{
    m_blob->release(seg.codes, std::size_t(seg.grams) * 4);
    m_blob->release(seg.counts, std::size_t(seg.grams) * 4);
    m_blob->release(seg.offs, std::size_t(seg.grams) * 4);
}

bool GramIndex::checkLists(std::size_t s) const
{
    if (m_checked[s].load() & ListsChecked)
        return true;
    const Segment &seg = m_segments[s];
    for (std::uint32_t i = 0; i < seg.grams; ++i) {
        const std::uint64_t units = seg.counts[i] > BitmapFrom ? BitmapUnits : seg.counts[i];
        if ((i > 0 && seg.codes[i] <= seg.codes[i - 1]) || seg.counts[i] == 0
            || seg.counts[i] > seg.docs || seg.offs[i] > seg.postUnits
            || units > seg.postUnits - seg.offs[i])
            return damaged();
    }
    if (m_sums) {
        SegHeader sh;
        std::memcpy(&sh, seg.base, sizeof sh);
        Sum sum = SegSum(sh);
        sum.add(seg.codes, seg.grams).add(seg.counts, seg.grams).add(seg.offs, seg.grams);
        // The tables above were read whole: their pages go back, as a search needs a few.
        releaseLists(seg);
        if (!SumPart(sum, *m_blob, seg.post, std::size_t(seg.postUnits) * 2)
            || sum.value() != sh.listsSum)
            return damaged();
    }
    m_checked[s] |= ListsChecked;
    return true;
}

bool GramIndex::checkTexts(std::size_t s) const
{
    if (m_checked[s].load() & TextsChecked)
        return true;
    const Segment &seg = m_segments[s];
    if (seg.textOff[0] != 0 || seg.textOff[seg.docs] != seg.textUnits)
        return damaged();
    for (std::uint32_t d = 0; d < seg.docs; ++d)
        if (seg.textOff[d + 1] < seg.textOff[d])
            return damaged();
    if (m_sums) {
        SegHeader sh;
        std::memcpy(&sh, seg.base, sizeof sh);
        Sum sum = SegSum(sh);
        sum.add(seg.textOff, seg.docs + 1);
        if (!SumPart(sum, *m_blob, seg.text, std::size_t(seg.textUnits) * 2)
            || sum.value() != sh.textsSum)
            return damaged();
    }
    m_checked[s] |= TextsChecked;
    return true;
}

std::size_t GramIndex::narrowSegment(std::size_t s, const std::vector<std::uint32_t> &codes,
                                     const std::vector<std::uint64_t> &skip,
                                     std::vector<std::uint64_t> &matches) const
{
    const Segment &seg = m_segments[s];
    std::uint64_t *out = matches.data() + s * SegWords;
    const std::size_t words = (seg.docs + 63) / 64;
    // The bits of the last word that name no doc.
    const std::uint64_t past = seg.docs % 64 ? ~0ull << (seg.docs % 64) : 0;
    std::fill(out, out + words, 0);
    std::vector<std::uint32_t> found;
    for (const std::uint32_t code : codes) {
        const std::uint32_t *end = seg.codes + seg.grams;
        const std::uint32_t *it = std::lower_bound(seg.codes, end, code);
        if (it == end || *it != code)
            return 0; // no note here holds it
        found.push_back(std::uint32_t(it - seg.codes));
    }
    // The shortest list first: the ones after it only narrow it down.
    std::sort(found.begin(), found.end(),
              [&](std::uint32_t a, std::uint32_t b) { return seg.counts[a] < seg.counts[b]; });

    std::vector<std::uint64_t> list(SegWords);
    for (std::size_t k = 0; k < found.size(); ++k) {
        const std::uint32_t g = found[k];
        const std::uint64_t count = seg.counts[g], off = seg.offs[g];
        const bool bitmap = count > BitmapFrom;
        if (off + (bitmap ? BitmapUnits : count) > seg.postUnits || count > seg.docs) {
            damaged();
            std::fill(out, out + words, 0);
            return 0;
        }
        const std::uint16_t *p = seg.post + off;
        std::uint64_t *into = k == 0 ? out : list.data();
        if (bitmap) {
            std::memcpy(into, p, words * 8);
            if (into[words - 1] & past) {
                damaged();
                into[words - 1] &= ~past;
            }
        } else {
            if (k > 0)
                std::fill(into, into + words, 0);
            for (std::uint64_t j = 0; j < count; ++j) {
                if (p[j] < seg.docs)
                    into[p[j] / 64] |= 1ull << (p[j] % 64);
                else
                    damaged();
            }
        }
        if (k > 0)
            for (std::size_t w = 0; w < words; ++w)
                out[w] &= list[w];
    }
    const std::uint64_t *skipped = skip.data() + s * SegWords;
    std::size_t left = 0;
    for (std::size_t w = 0; w < words; ++w) {
        out[w] &= ~skipped[w];
        left += std::size_t(std::popcount(out[w]));
    }
    return left;
}

void GramIndex::checkSegment(std::size_t s, std::u16string_view query,
                             std::vector<std::uint64_t> &matches) const
{
    const Segment &seg = m_segments[s];
    std::uint64_t *out = matches.data() + s * SegWords;
    const std::size_t words = (seg.docs + 63) / 64;
    if (!checkTexts(s)) {
        std::fill(out, out + words, 0);
        return;
    }
    const qsizetype m = qsizetype(query.size());
    // The candidates and where their texts lie, taken once: a file written over under the map
    // must not change them between the check and the read.
    struct Candidate
    {
        std::uint32_t doc, from, to;
    };
    std::vector<Candidate> candidates;
    for (std::size_t w = 0; w < words; ++w) {
        for (std::uint64_t bits = out[w]; bits; bits &= bits - 1) {
            const std::uint32_t d = std::uint32_t(w * 64 + std::size_t(std::countr_zero(bits)));
            const std::uint32_t from = seg.textOff[d], to = seg.textOff[d + 1];
            if (from > to || to > seg.textUnits) {
                damaged();
                out[w] &= ~(1ull << (d % 64));
            } else {
                candidates.push_back({ d, from, to });
            }
        }
    }
    const auto drop = [out](std::uint32_t d) { out[d / 64] &= ~(1ull << (d % 64)); };
    if (!mapped()) {
        for (const Candidate &c : candidates)
            if (FindUnits(seg.text + c.from, qsizetype(c.to - c.from), query.data(), m) < 0)
                drop(c.doc);
        return;
    }
    // A mapped index's texts are copied out in blocks rather than read through the map, which
    // would keep every page a search touched resident: a query that half the notes hold would
    // page in most of the file.
    constexpr std::uint32_t BlockUnits = 128 * 1024;
    constexpr std::uint32_t GapUnits = 4096;
    const std::uint64_t textAt
        = std::uint64_t(reinterpret_cast<const char *>(seg.text) - m_blob->data());
    std::vector<char16_t> block;
    for (std::size_t i = 0; i < candidates.size();) {
        const std::uint32_t from = candidates[i].from;
        std::uint32_t to = candidates[i].to;
        std::size_t j = i + 1;
        for (; j < candidates.size(); ++j) {
            const Candidate &c = candidates[j];
            if (c.from < to || c.to - from > BlockUnits || c.from - to > GapUnits)
                break;
            to = c.to;
        }
        block.resize(to - from);
        if (!m_blob->read(textAt + std::uint64_t(from) * 2, block.data(), block.size() * 2)) {
            damaged();
            std::fill(out, out + words, 0);
            return;
        }
        for (; i < j; ++i) {
            const Candidate &c = candidates[i];
            if (FindUnits(block.data() + (c.from - from), qsizetype(c.to - c.from), query.data(), m)
                < 0)
                drop(c.doc);
        }
    }
}

bool GramIndex::search(std::u16string_view query, const std::vector<std::uint64_t> &skip,
                       std::vector<std::uint64_t> &matches, const std::function<bool()> &cancelled,
                       const std::vector<std::uint64_t> *within) const
{
    matches.assign(m_segments.size() * SegWords, 0);
    if (query.empty() || m_segments.empty())
        return true;
    if (skip.size() < words())
        return false;
    // A file that changed since it was mapped is not read at all.
    if (!sound()) {
        matches.resize(words());
        return true;
    }
    const std::size_t threads = std::min<std::size_t>(std::thread::hardware_concurrency(), 8);

    // Each segment's lists are checked once, before the first search reads them.
    std::vector<std::size_t> unchecked;
    for (std::size_t s = 0; s < m_segments.size(); ++s)
        if (!(m_checked[s].load() & ListsChecked))
            unchecked.push_back(s);
    ParallelFor(unchecked.size(), threads, [&](std::size_t i) { checkLists(unchecked[i]); });
    if (m_damaged) {
        matches.resize(words());
        return !(cancelled && cancelled());
    }

    // First the lists, which are cheap; then, where they are not the answer, the notes they
    // leave are read to check them, by several threads when they are many.
    const Plan plan = PlanFor(query);
    std::size_t toRead = 0;
    for (std::size_t s = 0; s < m_segments.size(); ++s)
        toRead += narrowSegment(s, plan.codes, skip, matches);
    if (within && within->size() >= words() && !plan.exact) {
        toRead = 0;
        for (std::size_t w = 0; w < words(); ++w) {
            matches[w] &= (*within)[w];
            toRead += std::size_t(std::popcount(matches[w]));
        }
    }
    if (plan.exact || toRead == 0) {
        matches.resize(words());
        return !(cancelled && cancelled());
    }
    constexpr std::size_t ReadPerThread = 2048;
    const bool done = ParallelFor(
        m_segments.size(), std::min(threads, toRead / ReadPerThread + 1),
        [&](std::size_t s) { checkSegment(s, query, matches); }, cancelled);
    matches.resize(words());
    return done;
}

namespace {

// Also serves in BuildGrams as the "no note yet" value, which no note's place in a segment can
// equal.
constexpr std::uint32_t NoSlot = 0xffffffffu;
// Pairs of units looked up in a table of every pair when a segment uses at most this many
// distinct units, else hashed.
constexpr std::uint32_t DirectUnits = 1024;

// A slot for every gram of a segment's texts, numbered as first met: first one per unit, then
// the pairs and triples as they come.
class GramSlots
{
public:
    explicit GramSlots(const std::u16string &text)
        : m_id(65536, 0xffff)
    {
        for (const char16_t c : text)
            if (Unit(c) && m_id[c] == 0xffff) {
                m_id[c] = std::uint16_t(m_codes.size());
                m_codes.push_back(c);
            }
        m_alphabet = std::uint32_t(m_codes.size());
        if (m_alphabet <= DirectUnits)
            m_direct.assign(std::size_t(m_alphabet) * m_alphabet, NoSlot);
        else
            m_table.assign(std::bit_ceil(std::size_t(m_alphabet) * 64), 0);
    }

    // The code of every slot.
    const std::vector<std::uint32_t> &codes() const { return m_codes; }

    std::uint32_t unit(char16_t c) const { return m_id[c]; }

    std::uint32_t pair(char16_t a, char16_t b)
    {
        if (!m_direct.empty()) {
            std::uint32_t &slot = m_direct[std::size_t(m_id[a]) * m_alphabet + m_id[b]];
            if (slot == NoSlot)
                slot = add(Pair(a, b));
            return slot;
        }
        const std::uint32_t code = Pair(a, b);
        const std::size_t mask = m_table.size() - 1;
        for (std::size_t i = (code * 0x9E3779B1u) & mask;; i = (i + 1) & mask) {
            const std::uint64_t e = m_table[i];
            if (e == 0)
                break;
            if (std::uint32_t(e >> 32) == code)
                return std::uint32_t(e) - 1;
        }
        const std::uint32_t slot = add(code);
        place(std::uint64_t(code) << 32 | (slot + 1));
        if (m_codes.size() * 2 > m_table.size()) {
            std::vector<std::uint64_t> old(m_table.size() * 2, 0);
            old.swap(m_table);
            for (const std::uint64_t e : old)
                if (e != 0)
                    place(e);
        }
        return slot;
    }

    std::uint32_t triple(std::uint32_t t)
    {
        if (m_triples.empty())
            m_triples.assign(TripleCodes, NoSlot);
        if (m_triples[t] == NoSlot)
            m_triples[t] = add(TripleBase + t);
        return m_triples[t];
    }

private:
    std::uint32_t add(std::uint32_t code)
    {
        m_codes.push_back(code);
        return std::uint32_t(m_codes.size() - 1);
    }
    // Into the hashed table of pairs: code << 32 | slot + 1, open addressing.
    void place(std::uint64_t e)
    {
        const std::size_t mask = m_table.size() - 1;
        std::size_t j = (std::uint32_t(e >> 32) * 0x9E3779B1u) & mask;
        while (m_table[j] != 0)
            j = (j + 1) & mask;
        m_table[j] = e;
    }

    std::vector<std::uint16_t> m_id; // unit -> its place in the alphabet
    std::uint32_t m_alphabet = 0;
    std::vector<std::uint32_t> m_codes;
    std::vector<std::uint32_t> m_direct; // pair of alphabet places -> slot
    std::vector<std::uint64_t> m_table;
    std::vector<std::uint32_t> m_triples; // triple of printable ASCII -> slot
};

// Calls held(doc, slot) for every gram of every doc, once per doc and gram; last is scratch.
template<typename F>
void EachGram(const std::u16string &text, const std::vector<std::uint32_t> &off, GramSlots &seen,
              std::vector<std::uint32_t> &last, F held)
{
    const std::uint32_t docs = std::uint32_t(off.size() - 1);
    last.assign(seen.codes().size(), NoSlot);
    auto once = [&](std::uint32_t d, std::uint32_t slot) {
        if (slot >= last.size())
            last.resize(seen.codes().size(), NoSlot);
        if (last[slot] == d)
            return;
        last[slot] = d;
        held(d, slot);
    };
    for (std::uint32_t d = 0; d < docs; ++d) {
        const std::uint32_t from = off[d], to = off[d + 1];
        for (std::uint32_t i = from; i < to; ++i) {
            const char16_t c = text[i];
            if (!Unit(c))
                continue;
            once(d, seen.unit(c));
            if (i + 1 < to && Unit(text[i + 1]) && PairIndexed(c))
                once(d, seen.pair(c, text[i + 1]));
            if (i + 2 < to)
                if (const std::uint32_t t = Triple(text.data() + i); t != NoTriple)
                    once(d, seen.triple(t));
        }
    }
}

// The grams in code order, each with its count and the offset of its list (or bitmap) in the
// postings; cursor gets, per slot, where its list starts. The postings are made empty.
void PlaceLists(const std::vector<std::uint32_t> &slotCode, const std::vector<std::uint32_t> &count,
                GramIndexWriter::Grams &out, std::vector<std::uint32_t> &cursor)
{
    const std::uint32_t grams = std::uint32_t(slotCode.size());
    std::vector<std::uint32_t> order(grams);
    for (std::uint32_t i = 0; i < grams; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return slotCode[a] < slotCode[b]; });
    out.codes.resize(grams);
    out.counts.resize(grams);
    out.offs.resize(grams);
    cursor.assign(grams, 0);
    std::uint64_t size = 0;
    for (std::uint32_t k = 0; k < grams; ++k) {
        const std::uint32_t slot = order[k];
        out.codes[k] = slotCode[slot];
        out.counts[k] = count[slot];
        if (count[slot] > BitmapFrom) {
            size = (size + 3) / 4 * 4; // bitmaps start on eight bytes
            out.offs[k] = std::uint32_t(size);
            size += BitmapUnits;
        } else {
            out.offs[k] = std::uint32_t(size);
            size += count[slot];
        }
        cursor[slot] = out.offs[k];
    }
    out.post.assign(size, 0);
}

// Which grams each doc of a segment holds, as lists (or bitmaps) in code order: once over the
// texts to count each gram's docs, once more to list them.
GramIndexWriter::Grams BuildGrams(const std::u16string &text, const std::vector<std::uint32_t> &off)
{
    GramSlots seen(text);
    std::vector<std::uint32_t> count, last, cursor;
    EachGram(text, off, seen, last, [&](std::uint32_t, std::uint32_t slot) {
        if (slot >= count.size())
            count.resize(seen.codes().size(), 0);
        ++count[slot];
    });
    GramIndexWriter::Grams out;
    PlaceLists(seen.codes(), count, out, cursor);
    EachGram(text, off, seen, last, [&](std::uint32_t d, std::uint32_t slot) {
        if (count[slot] > BitmapFrom)
            out.post[cursor[slot] + d / 16] |= std::uint16_t(1u << (d % 16));
        else
            out.post[cursor[slot]++] = std::uint16_t(d);
    });
    return out;
}

} // namespace

GramIndexWriter::GramIndexWriter(std::unique_ptr<BlobWriter> out)
    : m_out(std::move(out))
{
    // Keeps the header's place. Until finish patches it, it has no Complete mark and Open refuses
    // the blob.
    const Header blank {};
    m_out->append(&blank, sizeof blank);
    m_out->align();
}

// The background tasks read the texts that the pending entries own, so they must be done before
// those are freed.
GramIndexWriter::~GramIndexWriter()
{
    for (Pending &p : m_pending)
        p.grams.wait();
}

// Rowids must come in ascending order without repeats: finish looks them up by binary search, and
// Open refuses anything else.
void GramIndexWriter::add(qint64 rowid, std::u16string_view folded)
{
    m_rowids.push_back(rowid);
    m_segText.append(folded);
    m_segOff.push_back(std::uint32_t(m_segText.size()));
    // The offsets start with a zero before the first note, so S + 1 entries mean S notes.
    if (m_segOff.size() == S + 1)
        startSegment();
}

void GramIndexWriter::startSegment()
{
    if (m_segOff.size() <= 1)
        return;
    if (m_pending.size() >= InFlight)
        writeFirst();
    auto input = std::make_unique<Pending::Input>();
    input->text.swap(m_segText);
    input->off.swap(m_segOff);
    m_segOff.assign(1, 0);
    m_segOff.reserve(S + 1);
    // The next segment's texts are about as long: room for them at once rather than by doubling,
    // which would hold up to twice their size.
    m_segText.reserve(input->text.size() + input->text.size() / 8);
    const Pending::Input *in = input.get();
    m_pending.push_back({ std::move(input), std::async(std::launch::async, [in] {
                              return BuildGrams(in->text, in->off);
                          }) });
}

void GramIndexWriter::endTexts()
{
    startSegment();
    while (!m_pending.empty())
        writeFirst();
}

void GramIndexWriter::writeFirst()
{
    write(std::move(m_pending.front()));
    m_pending.pop_front();
#ifdef __GLIBC__
    // The segment's texts and lists, freed on two threads, go back to the system before the next
    // one's are made, rather than staying in the allocator's pools.
    ::malloc_trim(0);
#endif
}

void GramIndexWriter::write(Pending p)
{
    const Grams grams = p.grams.get();
    const std::u16string &text = p.input->text;
    BlobWriter &out = *m_out;
    const std::uint64_t at = out.size();
    SegHeader sh {};
    out.append(&sh, sizeof sh);
    out.align();
    sh.docs = std::uint32_t(p.input->off.size() - 1);
    sh.grams = std::uint32_t(grams.codes.size());
    sh.textUnits = text.size();
    sh.postUnits = grams.post.size();
    sh.textOffAt = out.appendArray(p.input->off) - at;
    sh.textAt = out.append(text.data(), text.size() * 2) - at;
    out.align();
    sh.codesAt = out.appendArray(grams.codes) - at;
    sh.countsAt = out.appendArray(grams.counts) - at;
    sh.offsAt = out.appendArray(grams.offs) - at;
    sh.postAt = out.appendArray(grams.post) - at;
    const Sum sum = SegSum(sh);
    sh.listsSum = Sum(sum)
                      .add(grams.codes.data(), grams.codes.size())
                      .add(grams.counts.data(), grams.counts.size())
                      .add(grams.offs.data(), grams.offs.size())
                      .add(grams.post.data(), grams.post.size())
                      .value();
    sh.textsSum = Sum(sum)
                      .add(p.input->off.data(), p.input->off.size())
                      .add(text.data(), text.size())
                      .value();
    out.patch(at, &sh, sizeof sh);
    m_segmentAt.push_back(at);
    m_textUnits += text.size();
}

std::unique_ptr<GramIndex> GramIndexWriter::finish(GramIndex::Listed &&listed, bool utf16le,
                                                   const GramIndex::Stamp &stamp)
{
    endTexts();
    const std::uint32_t docs = std::uint32_t(m_rowids.size());
    std::vector<qint64> istop(docs, 0);
    std::vector<std::uint32_t> rank(docs, GramIndex::NoRank), order;
    std::vector<std::uint32_t> row(docs); // the doc's in listed, where it has a rank
    order.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto it = std::lower_bound(m_rowids.begin(), m_rowids.end(), listed.rowid[i]);
        if (it == m_rowids.end() || *it != listed.rowid[i])
            continue; // gone before its text was read
        const std::uint32_t d = std::uint32_t(it - m_rowids.begin());
        if (rank[d] != GramIndex::NoRank)
            continue;
        rank[d] = std::uint32_t(order.size());
        row[d] = std::uint32_t(i);
        order.push_back(d);
        istop[d] = listed.istop[i];
    }
    // Each table is let go of once it is written: the build's peak is here.
    std::vector<qint64>().swap(listed.rowid);
    std::vector<qint64>().swap(listed.istop);
    std::vector<std::uint32_t> keyOff(docs + 1, 0);
    for (std::uint32_t d = 0; d < docs; ++d)
        keyOff[d + 1] = keyOff[d] + (rank[d] == GramIndex::NoRank ? 0 : listed.keyUnits(row[d]));

    BlobWriter &out = *m_out;
    Header h {};
    std::memcpy(h.magic, Magic, sizeof Magic);
    h.version = Version;
    h.segmentDocs = S;
    h.docs = docs;
    h.ranked = order.size();
    h.segments = m_segmentAt.size();
    h.textUnits = m_textUnits;
    h.utf16le = utf16le ? 1 : 0;
    h.stamp = stamp;
    // The tables, summed as they are written: the keys go straight out rather than gathered.
    Sum sum;
    h.rowidsAt = out.appendArray(m_rowids);
    sum.add(m_rowids.data(), docs);
    std::vector<qint64>().swap(m_rowids);
    h.istopAt = out.appendArray(istop);
    sum.add(istop.data(), docs);
    std::vector<qint64>().swap(istop);
    h.keyOffAt = out.appendArray(keyOff);
    sum.add(keyOff.data(), docs + 1);
    h.keyUnits = keyOff[docs];
    std::vector<std::uint32_t>().swap(keyOff);
    h.keysAt = out.size();
    std::u16string scratch;
    for (std::uint32_t d = 0; d < docs; ++d) {
        if (rank[d] == GramIndex::NoRank)
            continue;
        const std::u16string_view key = listed.key(row[d], scratch);
        out.append(key.data(), key.size() * 2);
        sum.add(key.data(), key.size());
    }
    out.align();
    listed = {};
    std::vector<std::uint32_t>().swap(row);
    h.rankAt = out.appendArray(rank);
    sum.add(rank.data(), docs);
    h.orderAt = out.appendArray(order);
    sum.add(order.data(), order.size());
    h.segDirAt = out.appendArray(m_segmentAt);
    sum.add(m_segmentAt.data(), m_segmentAt.size());
    h.sum = HeaderSum(sum, h);
    h.complete = Complete;
    out.patch(0, &h, sizeof h);
    return GramIndex::Open(out.finish());
}

} // namespace tavrin
