#include "thinning.h"

#include <set>
#include <utility>

namespace tavrin {

namespace {

constexpr qint64 Hour = 3600 * 1000;
constexpr qint64 Day = 24 * Hour;
constexpr qint64 Week = 7 * Day;

// The span a version of that age shares with its neighbours; 0 when it keeps a span of its own.
qint64 spanFor(qint64 age)
{
    if (age < Hour)
        return 0;
    if (age < Day)
        return Hour;
    if (age < 30 * Day)
        return Day;
    return Week;
}

// Floor division: a clock set before 1970 must not split a span at zero.
qint64 bucketOf(qint64 ms, qint64 span)
{
    return ms >= 0 ? ms / span : -((-ms + span - 1) / span);
}

} // namespace

std::vector<qint64> versionsToDrop(const std::vector<VersionStamp> &newestFirst, qint64 nowMs)
{
    std::vector<qint64> drop;
    std::set<std::pair<qint64, qint64>> spansTaken;
    qsizetype kept = 0;
    for (const VersionStamp &v : newestFirst) {
        const qint64 span = spanFor(nowMs - v.savedAtMs);
        const bool ownSpan
            = span == 0 || spansTaken.insert({ span, bucketOf(v.savedAtMs, span) }).second;
        if (ownSpan && kept < MaxVersions)
            ++kept;
        else
            drop.push_back(v.id);
    }
    return drop;
}

} // namespace tavrin
