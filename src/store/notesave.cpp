// A note's own row: loading it by rowid, and the save that checks the row before writing over it
// and reads it back before committing. Straight through the engine, so that what is compared is
// exactly what the engine holds.

#include "damagecheck.h"
#include "notestore.h"
#include "sqlitehandle.h"
#include "title.h"

#include <sqlite3.h>

namespace tavrin {

namespace {

const auto RowSql = QStringLiteral("SELECT f_filename, f_more FROM allfiles WHERE rowid = ?");
const auto KeyRowsSql = QStringLiteral("SELECT rowid, f_more FROM allfiles WHERE f_filename = ?");
const auto ReadBackSql
    = QStringLiteral("SELECT f_filename, f_title, f_more FROM allfiles WHERE rowid = ?");
const auto UpdateRowSql
    = QStringLiteral("UPDATE allfiles SET f_title = ?, f_more = ? WHERE rowid = ?");
const auto InsertSql = QStringLiteral(
    "INSERT INTO allfiles (f_filename, f_title, f_more, f_istop, f_tag) VALUES (?, ?, ?, 0, '')");
const auto DeleteRowSql = QStringLiteral("DELETE FROM allfiles WHERE rowid = ? AND f_filename = ?");
const auto DeleteFirstSql = QStringLiteral(
    "DELETE FROM allfiles WHERE rowid = (SELECT rowid FROM allfiles WHERE f_filename = ? LIMIT 1)");

// The engine's text of a column; Null reads as empty, a number as the engine writes it.
QString Text16(sqlite3_stmt *stmt, int column)
{
    const void *text = sqlite3_column_text16(stmt, column);
    const int bytes = sqlite3_column_bytes16(stmt, column);
    return text ? QString(static_cast<const QChar *>(text), bytes / 2) : QStringLiteral("");
}

bool BindText(sqlite3_stmt *stmt, int index, const QString &s)
{
    static const char16_t Empty[] = u"";
    const void *data = s.isNull() ? static_cast<const void *>(Empty) : s.utf16();
    return sqlite3_bind_text16(stmt, index, data, int(s.size() * 2), SQLITE_STATIC) == SQLITE_OK;
}

// One statement on the connection, its failures as the engine words them.
class Statement
{
public:
    Statement(sqlite3 *db, const QString &sql)
        : m_db(db)
        , m_stmt(db, sql)
    { }
    bool ok() const { return m_stmt.get() != nullptr && m_ok; }
    Statement &text(const QString &s)
    {
        m_ok = m_ok && m_stmt.get() && BindText(m_stmt.get(), ++m_bound, s);
        return *this;
    }
    Statement &integer(qint64 v)
    {
        m_ok = m_ok && m_stmt.get() && sqlite3_bind_int64(m_stmt.get(), ++m_bound, v) == SQLITE_OK;
        return *this;
    }
    // SQLITE_ROW or SQLITE_DONE; anything else is a failure.
    int step() { return ok() ? sqlite3_step(m_stmt.get()) : SQLITE_ERROR; }
    sqlite3_stmt *get() const { return m_stmt.get(); }
    QString errorText() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }
    Error::Refusal refusal() const { return refusalOf(sqlite3_extended_errcode(m_db)); }

private:
    sqlite3 *m_db;
    SqliteStatement m_stmt;
    int m_bound = 0;
    bool m_ok = true;
};

struct RowText
{
    qint64 rowid;
    QString text;
};

} // namespace

Result<std::optional<NoteBase>> NoteStore::readNote(const QString &key, qint64 rowid) const
{
    sqlite3 *db = sqliteHandle(m_connection);
    if (!db)
        return statementError(QStringLiteral("no open SQLite connection"));
    if (rowid > 0) {
        Statement row(db, RowSql);
        row.integer(rowid);
        const int rc = row.step();
        if (rc == SQLITE_ROW && Text16(row.get(), 0) == key)
            return std::optional<NoteBase>(NoteBase { key, rowid, Text16(row.get(), 1) });
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return statementError(row.errorText(), row.refusal());
    }
    // The row went away or was renumbered (a vacuum): the key's first row.
    Statement rows(db, KeyRowsSql);
    rows.text(key);
    const int rc = rows.step();
    if (rc == SQLITE_ROW)
        return std::optional<NoteBase>(
            NoteBase { key, sqlite3_column_int64(rows.get(), 0), Text16(rows.get(), 1) });
    if (rc != SQLITE_DONE)
        return statementError(rows.errorText(), rows.refusal());
    return std::optional<NoteBase>();
}

namespace {

// The save's steps inside its transaction; the engine's text on failure.
class Saving
{
public:
    Saving(sqlite3 *db)
        : m_db(db)
    { }

    // The row that still holds base's text: 0 when no row has the key any more, -1 when rows
    // have it but none holds what was loaded.
    Result<qint64> rowToOverwrite(const NoteBase &base)
    {
        if (base.rowid > 0) {
            Statement row(m_db, RowSql);
            row.integer(base.rowid);
            const int rc = row.step();
            if (rc == SQLITE_ROW && Text16(row.get(), 0) == base.key
                && Text16(row.get(), 1) == base.text)
                return base.rowid;
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                return fail(row);
        }
        Statement rows(m_db, KeyRowsSql);
        rows.text(base.key);
        bool any = false;
        int rc;
        while ((rc = rows.step()) == SQLITE_ROW) {
            any = true;
            if (Text16(rows.get(), 1) == base.text)
                return sqlite3_column_int64(rows.get(), 0);
        }
        if (rc != SQLITE_DONE)
            return fail(rows);
        return any ? -1 : 0;
    }

    Result<qint64> update(qint64 rowid, const QString &title, const QString &text)
    {
        Statement update(m_db, UpdateRowSql);
        update.text(title).text(text).integer(rowid);
        if (update.step() != SQLITE_DONE)
            return fail(update);
        if (sqlite3_changes(m_db) != 1)
            return Error(Error::Kind::SaveNotVerified, {}, QStringLiteral("rowid"));
        return rowid;
    }

    Result<qint64> insert(const QString &key, const QString &title, const QString &text)
    {
        Statement insert(m_db, InsertSql);
        insert.text(key).text(title).text(text);
        if (insert.step() != SQLITE_DONE)
            return fail(insert);
        return sqlite3_last_insert_rowid(m_db);
    }

    // The columns whose value read back differs from what was sent.
    Result<QStringList> differences(qint64 rowid, const QString &key, const QString &title,
                                    const QString &text)
    {
        Statement back(m_db, ReadBackSql);
        back.integer(rowid);
        const int rc = back.step();
        if (rc == SQLITE_DONE)
            return QStringList { QStringLiteral("rowid") };
        if (rc != SQLITE_ROW)
            return fail(back);
        QStringList differ;
        if (Text16(back.get(), 0) != key)
            differ << QStringLiteral("f_filename");
        if (Text16(back.get(), 1) != title)
            differ << QStringLiteral("f_title");
        if (Text16(back.get(), 2) != text)
            differ << QStringLiteral("f_more");
        return differ;
    }

private:
    Error fail(const Statement &s) const
    {
        return { Error::Kind::Statement, {}, s.errorText(), s.refusal() };
    }

    sqlite3 *m_db;
};

} // namespace

Error NoteStore::engineError(sqlite3 *db) const
{
    return statementError(QString::fromUtf8(sqlite3_errmsg(db)),
                          refusalOf(sqlite3_extended_errcode(db)));
}

Result<SavedNote> NoteStore::SaveNote(const NoteBase &base, const QString &text,
                                      const QDateTime &now)
{
    if (std::optional<Error> refused = writeRefusal())
        return *refused;
    const DamageCheckPause pause(m_damageCheck.get());
    sqlite3 *db = sqliteHandle(m_connection);
    if (!db)
        return statementError(QStringLiteral("no open SQLite connection"));
    ++m_writes; // counted even if it fails: the list then reads every row
    // The write lock from the start: nobody writes between the check of the row and the commit.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return engineError(db);

    const auto inTransaction = [&]() -> Result<SavedNote> {
        Saving saving(db);
        SavedNote saved;
        saved.title = storedTitle(text);
        saved.base.key = base.key;
        qint64 target = 0;
        if (!base.key.isEmpty()) {
            const Result<qint64> row = saving.rowToOverwrite(base);
            if (!row)
                return row.error();
            target = *row;
            saved.asNewNote = target < 0;
        }
        if (base.key.isEmpty() || saved.asNewNote) {
            const Result<QString> key = newClockKey(now);
            if (!key)
                return key.error();
            saved.base.key = *key;
        }
        const Result<qint64> rowid = target > 0 ? saving.update(target, saved.title, text)
                                                : saving.insert(saved.base.key, saved.title, text);
        if (!rowid)
            return rowid.error();
        const Result<QStringList> differ
            = saving.differences(*rowid, saved.base.key, saved.title, text);
        if (!differ)
            return differ.error();
        if (!differ->isEmpty())
            return Error(Error::Kind::SaveNotVerified, {}, differ->join(QStringLiteral(", ")));
        saved.base.rowid = *rowid;
        saved.base.text = text;
        return saved;
    };

    Result<SavedNote> saved = inTransaction();
    if (saved && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        saved = engineError(db);
    if (!saved) {
        // Some failures end the transaction themselves.
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        Error e = saved.error();
        e.path = m_path;
        return e;
    }
    return saved;
}

Result<> NoteStore::DeleteNoteRow(const QString &key, qint64 rowid)
{
    if (std::optional<Error> refused = writeRefusal())
        return *refused;
    const DamageCheckPause pause(m_damageCheck.get());
    ++m_writes;
    sqlite3 *db = sqliteHandle(m_connection);
    if (!db)
        return statementError(QStringLiteral("no open SQLite connection"));
    Statement row(db, DeleteRowSql);
    row.integer(rowid).text(key);
    if (row.step() != SQLITE_DONE)
        return statementError(row.errorText(), row.refusal());
    if (sqlite3_changes(db) > 0)
        return {};
    Statement first(db, DeleteFirstSql);
    first.text(key);
    if (first.step() != SQLITE_DONE)
        return statementError(first.errorText(), first.refusal());
    return {};
}

} // namespace tavrin
