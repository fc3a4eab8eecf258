/*
 * Builds, checks and searches a read-only index of folded note texts kept in one blob. The writer
 * gathers notes into segments, has the grams of several segments made in the background, writes
 * the segments in note order and hands the finished blob to Open, which checks its tables before
 * it points into them. A search looks up the query's grams in each segment, intersects their lists
 * as bitmaps and, where the lists alone cannot settle the answer, reads the texts that are left. A
 * note is known inside by its place in ascending rowid order; dividing that by the segment size
 * gives its segment and its place there. Notes must therefore be added in ascending rowid order,
 * and finish comes last.
 */
#include "gramindex.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <future>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tavrin {

namespace {

constexpr char Magic[8] = { 'T', 'V', 'R', 'N', 'F', 'I', 'N', 'D' };
// Open refuses a blob with any other number, so this has to change whenever the layout or the
// meaning of the gram codes does.
constexpr std::uint32_t Version = 2;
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

// Offsets here count bytes from the start of the blob. The struct is written and read as raw
// bytes, so a change to its fields changes the file format.
struct Header
{
    char magic[8];
    std::uint32_t version;
    std::uint32_t segmentDocs;
    std::uint64_t docs, ranked, segments, textUnits;
    std::uint64_t rowidsAt, istopAt, keyOffAt, keysAt, keyUnits, rankAt, orderAt, segDirAt;
    std::uint64_t utf16le;
    GramIndex::Stamp stamp;
    std::uint64_t complete;
};

// Because its offsets count from the segment's own start, writeFirst subtracts that start from
// each position the blob writer returns.
struct SegHeader
{
    std::uint32_t docs, grams;
    std::uint64_t textUnits, postUnits;
    std::uint64_t textOffAt, textAt, codesAt, countsAt, offsAt, postAt; // from the segment's start
};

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

// Offsets have one entry more than there are notes, so doc + 1 is valid for the last one too. A
// note that was not listed has an empty key.
QStringView GramIndex::key(std::uint32_t doc) const
{
    return QStringView(m_keys + m_keyOff[doc], qsizetype(m_keyOff[doc + 1] - m_keyOff[doc]));
}

// The view points into the blob and lasts only as long as the index does.
std::u16string_view GramIndex::text(std::uint32_t doc) const
{
    const Segment &seg = m_segments[doc / S];
    const std::uint32_t d = doc % S;
    return { seg.text + seg.textOff[d], seg.textOff[d + 1] - seg.textOff[d] };
}

// The binary search relies on strictly ascending rowids, which Open has checked. A rowid that is
// not indexed gives -1.
qint64 GramIndex::docOf(qint64 rowid) const
{
    const qint64 *end = m_rowids + m_docs;
    const qint64 *it = std::lower_bound(m_rowids, end, rowid);
    return it != end && *it == rowid ? qint64(it - m_rowids) : -1;
}

// Returns null for any blob that fails a check. The header comes first, then the range of each
// table, and only then the contents, because reading the contents depends on the ranges.
std::unique_ptr<GramIndex> GramIndex::Open(std::unique_ptr<IndexBlob> blob)
{
    if (!blob || blob->size() < sizeof(Header))
        return nullptr;
    const char *base = blob->data();
    const std::uint64_t total = blob->size();
    Header h;
    std::memcpy(&h, base, sizeof h);
    // The count of notes must stay below NoRank so that no rank can equal that marker. The segment
    // count rounds up: S + 1 notes need two segments.
    if (std::memcmp(h.magic, Magic, sizeof Magic) != 0 || h.version != Version || h.segmentDocs != S
        || h.complete != Complete || h.docs >= NoRank || h.ranked > h.docs
        || h.segments != (h.docs + S - 1) / S)
        return nullptr;
    if (!Within(h.rowidsAt, h.docs, 8, total) || !Within(h.istopAt, h.docs, 8, total)
        || !Within(h.keyOffAt, h.docs + 1, 4, total) || !Within(h.keysAt, h.keyUnits, 2, total)
        || !Within(h.rankAt, h.docs, 4, total) || !Within(h.orderAt, h.ranked, 4, total)
        || !Within(h.segDirAt, h.segments, 8, total))
        return nullptr;

    std::unique_ptr<GramIndex> index(new GramIndex);
    GramIndex &g = *index;
    g.m_docs = std::uint32_t(h.docs);
    g.m_ranked = std::uint32_t(h.ranked);
    g.m_utf16le = h.utf16le != 0;
    g.m_stamp = h.stamp;
    g.m_rowids = At<qint64>(base, h.rowidsAt);
    g.m_istop = At<qint64>(base, h.istopAt);
    g.m_keyOff = At<std::uint32_t>(base, h.keyOffAt);
    g.m_keys = At<char16_t>(base, h.keysAt);
    g.m_rank = At<std::uint32_t>(base, h.rankAt);
    g.m_order = At<std::uint32_t>(base, h.orderAt);

    // Every table read later is checked here once, so that a damaged file is refused, not read
    // out of bounds.
    for (std::uint32_t d = 0; d < g.m_docs; ++d) {
        // Ascending rowids serve docOf, and offsets that never fall keep key from giving a
        // negative length. A rank is either NoRank or a place within the order.
        if ((d > 0 && g.m_rowids[d] <= g.m_rowids[d - 1]) || g.m_keyOff[d + 1] < g.m_keyOff[d]
            || (g.m_rank[d] != NoRank && g.m_rank[d] >= g.m_ranked))
            return nullptr;
    }
    // With the rising offsets checked above, fixing the first and last entries puts every key
    // inside the key units.
    if (g.m_keyOff[0] != 0 || g.m_keyOff[g.m_docs] != h.keyUnits)
        return nullptr;
    // The order must lead back to itself: the note at place r has to carry rank r.
    for (std::uint32_t r = 0; r < g.m_ranked; ++r)
        if (g.m_order[r] >= g.m_docs || g.m_rank[g.m_order[r]] != r)
            return nullptr;

    const std::uint64_t *dir = At<std::uint64_t>(base, h.segDirAt);
    std::uint64_t textUnits = 0;
    for (std::uint64_t s = 0; s < h.segments; ++s) {
        const std::uint64_t at = dir[s];
        if (!Within(at, 1, sizeof(SegHeader), total))
            return nullptr;
        SegHeader sh;
        std::memcpy(&sh, base + at, sizeof sh);
        // Every segment but the last is full. With S + 10 notes, the first must hold S and the
        // second 10; text and docOf rely on this fixed division.
        const std::uint64_t expected = std::min<std::uint64_t>(S, h.docs - s * S);
        const std::uint64_t left = total - at;
        if (sh.docs != expected || !Within(sh.textOffAt, sh.docs + 1, 4, left)
            || !Within(sh.textAt, sh.textUnits, 2, left) || !Within(sh.codesAt, sh.grams, 4, left)
            || !Within(sh.countsAt, sh.grams, 4, left) || !Within(sh.offsAt, sh.grams, 4, left)
            || !Within(sh.postAt, sh.postUnits, 2, left))
            return nullptr;
        const char *sb = base + at;
        Segment seg { sh.docs,
                      sh.grams,
                      At<std::uint32_t>(sb, sh.textOffAt),
                      At<char16_t>(sb, sh.textAt),
                      At<std::uint32_t>(sb, sh.codesAt),
                      At<std::uint32_t>(sb, sh.countsAt),
                      At<std::uint32_t>(sb, sh.offsAt),
                      At<std::uint16_t>(sb, sh.postAt),
                      sh.postUnits };
        if (seg.textOff[0] != 0 || seg.textOff[seg.docs] != sh.textUnits)
            return nullptr;
        for (std::uint32_t d = 0; d < seg.docs; ++d)
            if (seg.textOff[d + 1] < seg.textOff[d])
                return nullptr;
        // Codes must rise strictly for the binary search in narrowSegment. The list or bitmap must
        // fit in the postings, but the note numbers inside a list are not looked at here;
        // narrowSegment checks those as it reads them.
        for (std::uint32_t i = 0; i < seg.grams; ++i) {
            const std::uint64_t units = seg.counts[i] > BitmapFrom ? BitmapUnits : seg.counts[i];
            if ((i > 0 && seg.codes[i] <= seg.codes[i - 1]) || seg.counts[i] == 0
                || seg.counts[i] > seg.docs || seg.offs[i] > seg.postUnits
                || units > seg.postUnits - seg.offs[i])
                return nullptr;
        }
        textUnits += sh.textUnits;
        g.m_segments.push_back(seg);
    }
    g.m_textUnits = textUnits;
    // The pointers set above lead into this blob, so the index takes ownership of it. Moving the
    // pointer does not move the data.
    g.m_blob = std::move(blob);
    return index;
}

// Leaves in this segment's words of matches a bit for each note that holds all the codes and is
// not in skip, and returns how many there are. Codes and skip are only read, and no other
// segment's words are touched.
std::size_t GramIndex::narrowSegment(std::size_t s, const std::vector<std::uint32_t> &codes,
                                     const std::vector<std::uint64_t> &skip,
                                     std::vector<std::uint64_t> &matches) const
{
    const Segment &seg = m_segments[s];
    std::uint64_t *out = matches.data() + s * SegWords;
    const std::size_t words = (seg.docs + 63) / 64;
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
        const std::uint16_t *p = seg.post + seg.offs[g];
        std::uint64_t *into = k == 0 ? out : list.data();
        if (seg.counts[g] > BitmapFrom) {
            // Copies only the words that cover this segment's notes; in a short last segment the
            // rest of the bitmap is not needed.
            std::memcpy(into, p, words * 8);
        } else {
            // The scratch bitmap still holds the previous gram's notes, whereas out was cleared at
            // the start.
            if (k > 0)
                std::fill(into, into + words, 0);
            // Note 70 sets bit 6 of word 1. Numbers beyond the segment's notes are dropped, which
            // keeps the write inside its words.
            for (std::uint32_t j = 0; j < seg.counts[g]; ++j)
                if (p[j] < seg.docs)
                    into[p[j] / 64] |= 1ull << (p[j] % 64);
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

// Clears the bits of notes whose text does not hold the query. Only this segment's words are
// written, so threads may check different segments at the same time without a lock.
void GramIndex::checkSegment(std::size_t s, std::u16string_view query,
                             std::vector<std::uint64_t> &matches) const
{
    const Segment &seg = m_segments[s];
    std::uint64_t *out = matches.data() + s * SegWords;
    const std::size_t words = (seg.docs + 63) / 64;
    const qsizetype m = qsizetype(query.size());
    for (std::size_t w = 0; w < words; ++w) {
        // Works from a copy, since bits of out[w] are cleared while the loop goes through them.
        std::uint64_t bits = out[w];
        while (bits) {
            const int b = std::countr_zero(bits);
            bits &= bits - 1;
            const std::uint32_t d = std::uint32_t(w * 64 + std::size_t(b));
            const std::uint32_t from = seg.textOff[d];
            if (FindUnits(seg.text + from, qsizetype(seg.textOff[d + 1] - from), query.data(), m)
                < 0)
                out[w] &= ~(1ull << b);
        }
    }
}

// Returns false when cancelled, or when skip is too short for the notes; matches is then not a
// usable answer. An empty query succeeds with no bit set.
bool GramIndex::search(std::u16string_view query, const std::vector<std::uint64_t> &skip,
                       std::vector<std::uint64_t> &matches, const std::function<bool()> &cancelled,
                       const std::vector<std::uint64_t> *within) const
{
    // Sized for full segments, so that segment s begins at s * SegWords; the surplus is cut off
    // before an answer is returned.
    matches.assign(m_segments.size() * SegWords, 0);
    if (query.empty() || m_segments.empty())
        return true;
    if (skip.size() < words())
        return false;

    // First the lists, which are cheap; then, where they are not the answer, the notes they
    // leave are read to check them, by several threads when they are many.
    const Plan plan = PlanFor(query);
    std::size_t toRead = 0;
    for (std::size_t s = 0; s < m_segments.size(); ++s)
        toRead += narrowSegment(s, plan.codes, skip, matches);
    // An earlier result can spare reading texts. It is left out of account when it is too short,
    // and also for an exact plan, whose lists already give the answer.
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
    // One thread more for each 2048 notes to read: 5000 notes give 5000 / 2048 + 1 = 3, if the
    // processor and the number of segments allow it. The lower bound of 1 also covers
    // hardware_concurrency returning 0.
    const std::size_t threads
        = std::clamp<std::size_t>(std::min<std::size_t>({ std::thread::hardware_concurrency(), 8,
                                                          toRead / ReadPerThread + 1 }),
                                  1, m_segments.size());
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> stop { false };
    // Only the calling thread asks cancelled, so that function need not cope with several threads;
    // the others see stop. It is asked between segments, so each thread finishes the one it is on.
    auto work = [&](bool asks) {
        for (;;) {
            if (asks && cancelled && cancelled())
                stop = true;
            if (stop.load(std::memory_order_relaxed))
                return;
            // The shared counter gives each segment to exactly one thread, and a thread held up by
            // a long segment does not delay the others.
            const std::size_t s = next++;
            if (s >= m_segments.size())
                return;
            checkSegment(s, query, matches);
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back(work, false);
    work(true);
    // The threads use matches and the locals above by reference, so they must end before matches
    // is resized and this call returns.
    for (std::thread &w : workers)
        w.join();
    matches.resize(words());
    return !stop;
}

namespace {

// Also serves in BuildGrams as the "no note yet" value, which no note's place in a segment can
// equal.
constexpr std::uint32_t NoSlot = 0xffffffffu;
// Pairs of units looked up in a table of every pair when a segment uses at most this many
// distinct units, else hashed.
constexpr std::uint32_t DirectUnits = 1024;

// Which grams each doc of a segment holds, as lists (or bitmaps) in code order.
GramIndexWriter::Grams BuildGrams(const std::u16string &text, const std::vector<std::uint32_t> &off)
{
    // One note "abab" holds the units a and b, the pairs ab and ba, and the triples aba and bab,
    // each counted once. Every gram gets a slot when first met; the slots are put in code order
    // only between the two passes.
    const std::uint32_t docs = std::uint32_t(off.size() - 1);
    std::vector<std::uint16_t> id(65536, 0xffff);
    std::vector<char16_t> units;
    for (const char16_t c : text)
        if (Unit(c) && id[c] == 0xffff) {
            // Numbers units as they are first met. Without the zero unit there are at most 65535,
            // so the highest number is 65534 and 0xffff stays free to mean "not met".
            id[c] = std::uint16_t(units.size());
            units.push_back(c);
        }
    const std::uint32_t alphabet = std::uint32_t(units.size());

    // Slots: first one per unit, then one per pair as met.
    std::vector<std::uint32_t> slotCode(units.begin(), units.end());
    // Indexed by the two units' numbers, up to 1024 * 1024 slots, or 4 MiB.
    std::vector<std::uint32_t> direct;
    std::vector<std::uint32_t> triples; // slot per triple of printable ASCII, made when first met
    std::vector<std::uint64_t> table; // code << 32 | slot + 1, open addressing
    if (alphabet <= DirectUnits)
        direct.assign(std::size_t(alphabet) * alphabet, NoSlot);
    else
        table.assign(std::bit_ceil(std::size_t(alphabet) * 64), 0);
    // Puts an entry in the first free place from its hash on. It does not look for duplicates, so
    // the code must not be in the table yet. The mask needs a size that is a power of two.
    auto place = [&](std::uint64_t e) {
        const std::size_t mask = table.size() - 1;
        std::size_t j = (std::uint32_t(e >> 32) * 0x9E3779B1u) & mask;
        while (table[j] != 0)
            j = (j + 1) & mask;
        table[j] = e;
    };
    auto pairSlot = [&](char16_t a, char16_t b) -> std::uint32_t {
        if (!direct.empty()) {
            std::uint32_t &slot = direct[std::size_t(id[a]) * alphabet + id[b]];
            if (slot == NoSlot) {
                slot = std::uint32_t(slotCode.size());
                slotCode.push_back(Pair(a, b));
            }
            return slot;
        }
        const std::uint32_t code = Pair(a, b);
        const std::size_t mask = table.size() - 1;
        // An empty place ends the search and means the pair is new. There is always one, because
        // the table is doubled before it is more than half full.
        for (std::size_t i = (code * 0x9E3779B1u) & mask;; i = (i + 1) & mask) {
            const std::uint64_t e = table[i];
            if (e == 0)
                break;
            if (std::uint32_t(e >> 32) == code)
                return std::uint32_t(e) - 1;
        }
        const std::uint32_t slot = std::uint32_t(slotCode.size());
        slotCode.push_back(code);
        place(std::uint64_t(code) << 32 | (slot + 1));
        if (slotCode.size() * 2 > table.size()) {
            // Every entry is placed anew, since its position depends on the table's size.
            std::vector<std::uint64_t> old(table.size() * 2, 0);
            old.swap(table);
            for (const std::uint64_t e : old)
                if (e != 0)
                    place(e);
        }
        return slot;
    };

    // Twice over the texts: first to count each gram's docs, then to list them.
    std::vector<std::uint32_t> count, last;
    std::vector<std::uint32_t> cursor;
    std::vector<std::uint16_t> post;
    std::vector<std::uint32_t> slotOrder;
    GramIndexWriter::Grams out;
    for (int pass = 0; pass < 2; ++pass) {
        // Holds for each slot the last note that had it, so that a gram repeated within a note
        // counts once. It is reset for the second pass, which meets the same notes again.
        last.assign(slotCode.size(), NoSlot);
        if (pass == 0)
            count.assign(slotCode.size(), 0);
        for (std::uint32_t d = 0; d < docs; ++d) {
            // Grams are taken only within one note's range, so none joins the end of a note to the
            // start of the next.
            const std::uint32_t from = off[d], to = off[d + 1];
            for (std::uint32_t i = from; i < to; ++i) {
                const char16_t c = text[i];
                if (!Unit(c))
                    continue;
                std::uint32_t held[3] = { id[c], NoSlot, NoSlot };
                if (i + 1 < to && Unit(text[i + 1]) && PairIndexed(c))
                    held[1] = pairSlot(c, text[i + 1]);
                if (i + 2 < to) {
                    if (const std::uint32_t t = Triple(text.data() + i); t != NoTriple) {
                        if (triples.empty())
                            triples.assign(TripleCodes, NoSlot);
                        if (triples[t] == NoSlot) {
                            triples[t] = std::uint32_t(slotCode.size());
                            slotCode.push_back(TripleBase + t);
                        }
                        held[2] = triples[t];
                    }
                }
                for (const std::uint32_t slot : held) {
                    if (slot == NoSlot)
                        continue;
                    // Slots are made only in the first pass, and the counters must grow with them
                    // before they are used.
                    if (pass == 0 && slot >= count.size()) {
                        count.resize(slotCode.size(), 0);
                        last.resize(slotCode.size(), NoSlot);
                    }
                    if (last[slot] == d)
                        continue;
                    last[slot] = d;
                    if (pass == 0) {
                        ++count[slot];
                    } else if (count[slot] > BitmapFrom) {
                        // Note 70 sets bit 6 of unit 4. Four units make a 64-bit word, so on a
                        // little-endian machine narrowSegment reads it as bit 6 of word 1.
                        post[cursor[slot] + d / 16] |= std::uint16_t(1u << (d % 16));
                    } else {
                        // Notes are visited in ascending order, so each list comes out sorted; the
                        // cursor moves on to the next free entry.
                        post[cursor[slot]++] = std::uint16_t(d);
                    }
                }
            }
        }
        if (pass == 1)
            break;
        // The grams in code order, each list (or bitmap) at its offset in the postings.
        const std::uint32_t grams = std::uint32_t(slotCode.size());
        slotOrder.resize(grams);
        for (std::uint32_t i = 0; i < grams; ++i)
            slotOrder[i] = i;
        std::sort(slotOrder.begin(), slotOrder.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return slotCode[a] < slotCode[b]; });
        out.codes.resize(grams);
        out.counts.resize(grams);
        out.offs.resize(grams);
        cursor.assign(grams, 0);
        std::uint64_t size = 0;
        for (std::uint32_t k = 0; k < grams; ++k) {
            const std::uint32_t slot = slotOrder[k];
            out.codes[k] = slotCode[slot];
            out.counts[k] = count[slot];
            if (count[slot] > BitmapFrom) {
                // Four 16-bit units make eight bytes: a size of 5 is rounded up to 8.
                size = (size + 3) / 4 * 4; // bitmaps start on eight bytes
                out.offs[k] = std::uint32_t(size);
                size += BitmapUnits;
            } else {
                out.offs[k] = std::uint32_t(size);
                size += count[slot];
            }
            cursor[slot] = out.offs[k];
        }
        // Must start as zeros, since the second pass sets bitmap bits with |=.
        post.assign(size, 0);
    }
    out.post = std::move(post);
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
    // With only the leading zero there are no notes. This happens in finish when the last add has
    // just filled a segment, or when nothing was added.
    if (m_segOff.size() <= 1)
        return;
    // A few segments are worked on at once, beside the reading; more would only hold memory.
    if (m_pending.size() >= InFlight)
        writeFirst();
    // Kept on the heap so that the task's pointer stays valid when the pending entry is moved into
    // the queue and out again.
    auto input = std::make_unique<Pending::Input>();
    input->text.swap(m_segText);
    input->off.swap(m_segOff);
    m_segOff.assign(1, 0);
    const Pending::Input *in = input.get();
    m_pending.push_back({ std::move(input), std::async(std::launch::async, [in] {
                              return BuildGrams(in->text, in->off);
                          }) });
}

// Takes the oldest segment, waiting for its grams if need be. Tasks may end in any order, but
// segments must be written in note order, as their place in the directory decides which notes they
// hold.
void GramIndexWriter::writeFirst()
{
    Pending p = std::move(m_pending.front());
    m_pending.pop_front();
    const Grams grams = p.grams.get();
    const std::u16string &text = p.input->text;
    BlobWriter &out = *m_out;
    const std::uint64_t at = out.size();
    // Reserves the header's place; it is patched once the offsets of the arrays after it are
    // known.
    SegHeader sh {};
    out.append(&sh, sizeof sh);
    out.align();
    sh.docs = std::uint32_t(p.input->off.size() - 1);
    sh.grams = std::uint32_t(grams.codes.size());
    sh.textUnits = text.size();
    sh.postUnits = grams.post.size();
    sh.textOffAt = out.appendArray(p.input->off) - at;
    sh.textAt = out.append(text.data(), text.size() * 2) - at;
    // The text may end off an eight-byte boundary, while Open demands one for every table.
    out.align();
    sh.codesAt = out.appendArray(grams.codes) - at;
    sh.countsAt = out.appendArray(grams.counts) - at;
    sh.offsAt = out.appendArray(grams.offs) - at;
    sh.postAt = out.appendArray(grams.post) - at;
    out.patch(at, &sh, sizeof sh);
    m_segmentAt.push_back(at);
    m_textUnits += text.size();
}

// The place of a row in listed, after rows without an indexed text and repeats are passed over,
// becomes its rank. Notes not listed keep NoRank, an empty key and an istop of 0, but their text
// stays searchable.
std::unique_ptr<GramIndex> GramIndexWriter::finish(const std::vector<GramIndex::Listed> &listed,
                                                   bool utf16le, const GramIndex::Stamp &stamp)
{
    startSegment();
    while (!m_pending.empty())
        writeFirst();
    const std::uint32_t docs = std::uint32_t(m_rowids.size());
    std::vector<qint64> istop(docs, 0);
    std::vector<std::uint32_t> rank(docs, GramIndex::NoRank), order;
    // Points at the strings in listed instead of copying them; they are needed only until the keys
    // are joined below.
    std::vector<const QString *> keyOf(docs, nullptr);
    order.reserve(listed.size());
    for (const GramIndex::Listed &row : listed) {
        const auto it = std::lower_bound(m_rowids.begin(), m_rowids.end(), row.rowid);
        if (it == m_rowids.end() || *it != row.rowid)
            continue; // gone before its text was read
        const std::uint32_t d = std::uint32_t(it - m_rowids.begin());
        // A rowid listed twice keeps its first place, so rank and order stay the inverse of each
        // other, as Open requires.
        if (rank[d] != GramIndex::NoRank)
            continue;
        rank[d] = std::uint32_t(order.size());
        order.push_back(d);
        istop[d] = row.istop;
        keyOf[d] = &row.key;
    }
    std::vector<std::uint32_t> keyOff(docs + 1, 0);
    std::u16string keys;
    for (std::uint32_t d = 0; d < docs; ++d) {
        if (keyOf[d])
            keys.append(reinterpret_cast<const char16_t *>(keyOf[d]->utf16()),
                        std::size_t(keyOf[d]->size()));
        // Set for notes without a key too: key lengths 3, none and 2 give the offsets 0, 3, 3, 5.
        keyOff[d + 1] = std::uint32_t(keys.size());
    }

    BlobWriter &out = *m_out;
    Header h {};
    std::memcpy(h.magic, Magic, sizeof Magic);
    h.version = Version;
    h.segmentDocs = S;
    h.docs = docs;
    h.ranked = order.size();
    h.segments = m_segmentAt.size();
    h.textUnits = m_textUnits;
    h.rowidsAt = out.appendArray(m_rowids);
    h.istopAt = out.appendArray(istop);
    h.keyOffAt = out.appendArray(keyOff);
    h.keysAt = out.append(keys.data(), keys.size() * 2);
    out.align();
    h.keyUnits = keys.size();
    h.rankAt = out.appendArray(rank);
    h.orderAt = out.appendArray(order);
    h.segDirAt = out.appendArray(m_segmentAt);
    h.utf16le = utf16le ? 1 : 0;
    h.stamp = stamp;
    h.complete = Complete;
    // Comes after every table has been appended, as the header holds their positions and the mark
    // that the blob is whole.
    out.patch(0, &h, sizeof h);
    // The new index goes through the same checks as one read from disk, so the result is null if
    // any of them fails.
    return GramIndex::Open(out.finish());
}

} // namespace tavrin
