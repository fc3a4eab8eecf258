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
    // A version of the last hour that is the newest of its clock hour is the one that will
    // stand for that hour once it is older: under the cap it counts with the spans.
    enum class Place { Shared, Span, LastHour };
    std::vector<Place> places;
    places.reserve(newestFirst.size());
    std::set<std::pair<qint64, qint64>> spansTaken;
    for (const VersionStamp &v : newestFirst) {
        const qint64 span = spanFor(nowMs - v.savedAtMs);
        const qint64 bucket = bucketOf(v.savedAtMs, span == 0 ? Hour : span);
        const bool first = spansTaken.insert({ span == 0 ? Hour : span, bucket }).second;
        if (first)
            places.push_back(Place::Span);
        else if (span == 0)
            places.push_back(Place::LastHour);
        else
            places.push_back(Place::Shared);
    }
    // The newest always stays; then each span's version, newer spans before older (the oldest
    // weeks go first); then what room is left goes to the rest of the last hour, newest first.
    std::vector<bool> keep(newestFirst.size(), false);
    qsizetype kept = 0;
    const auto take = [&](Place place) {
        for (size_t i = 0; i < newestFirst.size() && kept < MaxVersions; ++i) {
            if (!keep[i] && (i == 0 || places[i] == place)) {
                keep[i] = true;
                ++kept;
            }
        }
    };
    take(Place::Span);
    take(Place::LastHour);
    std::vector<qint64> drop;
    for (size_t i = 0; i < newestFirst.size(); ++i) {
        if (!keep[i])
            drop.push_back(newestFirst[i].id);
    }
    return drop;
}

} // namespace tavrin
