/*
 * Answers a query without an index by reading and folding every note in the store. The rowids are
 * split into shares, each read in slices over its own connection by one job of ParallelFor. Each
 * share counts its matches and keeps its best ones in list order; at the end the counts are added
 * and the kept ones sorted together.
 */
#include "findscan.h"

#include "findpool.h"
#include "foldtext.h"
#include "store/notereader.h"

#include <QThread>
#include <algorithm>
#include <limits>
#include <optional>

namespace tavrin {

namespace {

// Rows a thread reads at least; fewer are not worth a connection of its own.
constexpr qint64 PerThread = 4096;

struct Found
{
    qint64 istop;
    QString key;
    qint64 rowid;
    qsizetype at;
};

// One job's work and answer. Only that job writes it while the scan runs, so it needs no lock.
struct Share
{
    std::optional<NoteReader> reader;
    std::vector<Found> found; // the first in list order, a few more at times
    qsizetype count = 0;
    std::optional<Error> error;
};

} // namespace

Result<bool> ScanStore(const StoreAddress &store, std::u16string_view query, qsizetype limit,
                       std::vector<FindHit> &hits, qsizetype &count,
                       const std::function<bool()> &cancelled)
{
    hits.clear();
    count = 0;
    Result<NoteReader> first = NoteReader::open(store, Error::Kind::FindRead, 2000);
    if (!first)
        return first.error();
    const Result<bool> utf16le = first->storesUtf16le();
    if (!utf16le)
        return utf16le.error();
    const Result<std::optional<std::pair<qint64, qint64>>> range = first->rowidRange();
    if (!range)
        return range.error();
    // An empty store or query is a finished search with no hits, not an error; false means
    // cancelled.
    if (!*range || query.empty())
        return true;
    const auto [lo, hi] = **range;

    // Shares of the rowids, split evenly: stores are written with rowids one after another.
    const quint64 span = quint64(hi) - quint64(lo);
    // One share for each started 4096 of span, up to the thread count and 8: rowids 1 to 10001
    // have span 10000, so 10000 / 4096 + 1 = 3.
    const std::size_t shares = std::size_t(std::clamp<quint64>(
        span / PerThread + 1, 1, quint64(std::clamp(QThread::idealThreadCount(), 1, 8))));
    std::vector<qint64> bound(shares + 1);
    bound[0] = std::numeric_limits<qint64>::min();
    // Unsigned arithmetic keeps a span from negative to large rowids from overflowing. For 1 to
    // 10001 in three shares the inner bounds are 3334 and 6667; the last share ends at hi and
    // takes what the division leaves over.
    for (std::size_t i = 1; i < shares; ++i)
        bound[i] = qint64(quint64(lo) + span / shares * i);
    bound[shares] = hi;
    std::vector<Share> part(shares);
    // The connection already open serves share 0; the other shares open theirs inside their jobs.
    part[0].reader.emplace(std::move(*first));

    const auto before = [&](const Found &a, const Found &b) {
        return FindIndex::Before(*utf16le, { a.istop, a.key, a.rowid },
                                 { b.istop, b.key, b.rowid });
    };
    const std::size_t keep = std::size_t(std::max<qsizetype>(limit, 0));
    std::atomic<bool> stop { false };
    // cancelled is not passed on but asked inside the jobs before each slice, since one job may
    // read many. It must therefore bear being called from several threads at once.
    ParallelFor(shares, shares, [&](std::size_t i) {
        Share &share = part[i];
        if (!share.reader) {
            Result<NoteReader> reader = NoteReader::open(store, Error::Kind::FindRead, 2000);
            if (!reader) {
                share.error = reader.error();
                return;
            }
            share.reader.emplace(std::move(*reader));
        }
        std::u16string folded;
        qint64 after = bound[i];
        for (;;) {
            if (stop || (cancelled && cancelled())) {
                // Tells the other shares too, which give up before their next slice.
                stop = true;
                return;
            }
            const Result<int> rows = share.reader->eachNote(
                after, bound[i + 1], FindIndex::SliceRows,
                [&](qint64 rowid, qint64 istop, QStringView key, QStringView title,
                    QStringView text) {
                    after = rowid;
                    folded.clear();
                    foldText(FindIndex::searchable(title, text), folded);
                    const qsizetype at = FindUnits(folded.data(), qsizetype(folded.size()),
                                                   query.data(), qsizetype(query.size()));
                    if (at < 0)
                        return;
                    ++share.count;
                    share.found.push_back({ istop, key.toString(), rowid, at });
                    // Bounds the memory: with a limit of 200, the 465th entry triggers a cut to
                    // 200. nth_element brings the first 200 in list order to the front, unsorted.
                    // Those cut already have 200 before them and can't be among the answers, and
                    // count has them.
                    if (share.found.size() > 2 * keep + 64) {
                        std::nth_element(share.found.begin(), share.found.begin() + keep,
                                         share.found.end(), before);
                        share.found.resize(keep);
                    }
                });
            if (!rows) {
                share.error = rows.error();
                return;
            }
            if (*rows < FindIndex::SliceRows)
                return;
        }
    });
    // Asked before the shares' errors, so a cancelled scan returns false even if a share failed.
    if (stop)
        return false;

    std::vector<Found> all;
    for (Share &share : part) {
        // One failed share fails the whole scan, as the count and the order would lack its notes.
        if (share.error)
            return *share.error;
        count += share.count;
        std::move(share.found.begin(), share.found.end(), std::back_inserter(all));
    }
    const std::size_t n = std::min(keep, all.size());
    // Each share kept at least its own first ones up to the limit, so the first n of the whole
    // store are among these.
    std::partial_sort(all.begin(), all.begin() + qsizetype(n), all.end(), before);
    for (std::size_t i = 0; i < n; ++i)
        hits.push_back({ all[i].rowid, all[i].at });
    return true;
}

} // namespace tavrin
