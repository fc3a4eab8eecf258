// The list's read, straight through the engine: Qt SQL's per-value cost is most of a
// 100,000-row reload.

#include "notestore.h"
#include "sqlitehandle.h"

#include <sqlite3.h>

namespace tavrin {

namespace {

const auto ListSql = QStringLiteral(
    "SELECT f_filename, f_title FROM allfiles ORDER BY f_istop DESC, f_filename DESC");
// Where two rows may share a key, each row is told apart by its rowid.
const auto ListWithRowidSql = QStringLiteral(
    "SELECT f_filename, f_title, rowid FROM allfiles ORDER BY f_istop DESC, f_filename DESC");

QStringView Column16(sqlite3_stmt *stmt, int column)
{
    const void *text = sqlite3_column_text16(stmt, column);
    const int bytes = sqlite3_column_bytes16(stmt, column);
    return QStringView(static_cast<const QChar *>(text), text ? bytes / 2 : 0);
}

} // namespace

Result<NoteRows> NoteStore::listNotes(const NoteRows *sizeHint) const
{
    sqlite3 *db = sqliteHandle(m_connection);
    if (!db)
        return statementError(QStringLiteral("no open SQLite connection"));
    const SqliteStatement stmt(db, m_keysUnique ? ListSql : ListWithRowidSql);
    if (!stmt.get())
        return statementError(stmt.errorText(), refusalOf(sqlite3_errcode(db)));

    NoteRows out;
    if (sizeHint)
        out.reserve(sizeHint->size() + sizeHint->size() / 16,
                    sizeHint->bytes() + sizeHint->bytes() / 16, !m_keysUnique);
    int rc;
    if (m_keysUnique) {
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
            out.append(Column16(stmt.get(), 0), Column16(stmt.get(), 1));
    } else {
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
            out.append(Column16(stmt.get(), 0), Column16(stmt.get(), 1),
                       sqlite3_column_int64(stmt.get(), 2));
    }
    if (rc != SQLITE_DONE)
        return statementError(stmt.errorText(), refusalOf(rc));
    return out;
}

Result<std::vector<NoteRow>> NoteStore::listNoteRows() const
{
    const Result<NoteRows> compact = listNotes();
    if (!compact)
        return compact.error();
    std::vector<NoteRow> out;
    out.reserve(size_t(compact->size()));
    for (qsizetype i = 0; i < compact->size(); ++i)
        out.push_back({ compact->key(i), compact->title(i) });
    return out;
}

} // namespace tavrin
