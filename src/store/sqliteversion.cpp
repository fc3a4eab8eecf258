#include "sqliteversion.h"

#include <sqlite3.h>

namespace tavrin {

QString SqliteVersion()
{
    return QString::fromLatin1(sqlite3_libversion());
}

} // namespace tavrin
