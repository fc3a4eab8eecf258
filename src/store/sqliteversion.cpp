#include "sqliteversion.h"

#include <sqlite3.h>

namespace tavrin {

QString sqliteVersion()
{
    return QString::fromLatin1(sqlite3_libversion());
}

} // namespace tavrin
