#pragma once
// Which of a note's versions to let go, the way backup tools thin old copies: every version of
// the last hour, the newest of each hour for the last day, of each day for 30 days, of each week
// after that, and never more than MaxVersions in all. Over the cap the last hour's go first
// (all but the newest version), then the oldest weeks: a burst of saves never takes the hours,
// days and weeks before it.

#include <QtGlobal>

#include <vector>

namespace tavrin {

inline constexpr qsizetype MaxVersions = 100;

struct VersionStamp
{
    qint64 id;
    qint64 savedAtMs; // milliseconds since the epoch
};

// newestFirst: one note's versions, newest first. The ids of those to drop.
std::vector<qint64> versionsToDrop(const std::vector<VersionStamp> &newestFirst, qint64 nowMs);

} // namespace tavrin
