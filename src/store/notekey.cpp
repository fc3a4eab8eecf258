#include "notekey.h"

namespace tavrin {

QString NoteKey(const QDateTime &localTime)
{
    return localTime.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")) + QStringLiteral(".txt");
}

} // namespace tavrin
