// What the note list needs to follow a save without reading every row: whether anyone else wrote
// the store since its read, and where a note stands in its order.

#include "notestore.h"
#include "sqlitehandle.h"

#include <sqlite3.h>

namespace tavrin {

namespace {

// The rows before the note, in two disjoint ranges of the list's index (f_istop DESC, f_filename
// DESC): higher f_istop, then the same f_istop and a greater key.
const auto PlaceSql
    = QStringLiteral("SELECT (SELECT count(*) FROM allfiles a WHERE a.f_istop > n.f_istop)"
                     " + (SELECT count(*) FROM allfiles a WHERE a.f_istop = n.f_istop AND "
                     "a.f_filename > n.f_filename)"
                     " FROM allfiles n WHERE n.f_filename = ? AND n.f_istop IS NOT NULL LIMIT 1");
const auto DataVersionSql = QStringLiteral("PRAGMA data_version");

} // namespace

Result<ListStamp> NoteStore::listStamp() const
{
    sqlite3 *db = sqliteHandle(m_connection);
    if (!db)
        return statementError(QStringLiteral("no open SQLite connection"));
    const SqliteStatement stmt(db, DataVersionSql);
    if (!stmt.get() || sqlite3_step(stmt.get()) != SQLITE_ROW)
        return statementError(stmt.errorText());
    return ListStamp { sqlite3_column_int64(stmt.get(), 0), m_writes };
}

Result<std::optional<qsizetype>> NoteStore::listPlace(const QString &key) const
{
    sqlite3 *db = sqliteHandle(m_connection);
    if (!db)
        return statementError(QStringLiteral("no open SQLite connection"));
    const SqliteStatement stmt(db, PlaceSql);
    if (!stmt.get())
        return statementError(stmt.errorText());
    sqlite3_bind_text16(stmt.get(), 1, key.utf16(), int(key.size() * 2), SQLITE_STATIC);
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE)
        return std::optional<qsizetype>();
    if (rc != SQLITE_ROW)
        return statementError(stmt.errorText());
    return std::optional<qsizetype>(sqlite3_column_int64(stmt.get(), 0));
}

} // namespace tavrin
