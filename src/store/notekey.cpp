#include "notekey.h"

namespace tavrin {

QString NoteKey(const QDateTime &localTime)
{
    return localTime.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")) + QStringLiteral(".txt");
}

std::optional<QDateTime> NoteKeyTime(const QString &key)
{
    if (key.size() != ClockKeyLength || !key.endsWith(QStringLiteral(".txt")))
        return std::nullopt;
    const QDateTime at = QDateTime::fromString(key.first(ClockKeyLength - 4),
                                               QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
    if (!at.isValid())
        return std::nullopt;
    return at;
}

} // namespace tavrin
