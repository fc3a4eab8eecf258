#pragma once
// A note's key made from the clock: "yyyy-MM-dd-HH-mm-ss.txt", 23 characters, local time, so
// that descending key order is newest first.

#include <QDateTime>
#include <QString>
#include <optional>

namespace tavrin {

inline constexpr qsizetype ClockKeyLength = 23;

QString NoteKey(const QDateTime &localTime);
// The local time a clock key was made at; nothing for a key of another form.
std::optional<QDateTime> NoteKeyTime(const QString &key);

} // namespace tavrin
