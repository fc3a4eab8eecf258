#pragma once
// A note's key made from the clock: "yyyy-MM-dd-HH-mm-ss.txt", 23 characters, local time, so
// that descending key order is newest first.

#include <QDateTime>
#include <QString>

namespace tavrin {

inline constexpr qsizetype ClockKeyLength = 23;

QString NoteKey(const QDateTime &localTime);

} // namespace tavrin
