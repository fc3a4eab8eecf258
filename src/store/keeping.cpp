#include "keeping.h"

#include "thinning.h"
#include "title.h"

#include <vector>

namespace tavrin::keeping {

namespace {

// The copied columns have no declared type: a value comes back exactly as allfiles held it, a
// number stored as a number, Null as Null.
constexpr char Tables[] = R"(
CREATE TABLE IF NOT EXISTS tavrin_trash (
  id         INTEGER PRIMARY KEY,
  deleted_at INTEGER NOT NULL,
  draft      INTEGER NOT NULL DEFAULT 0,
  f_filename TEXT    NOT NULL DEFAULT '',
  f_title, f_more, f_istop, f_tag
);
CREATE INDEX IF NOT EXISTS tavrin_trash_time ON tavrin_trash (deleted_at, f_filename);
CREATE TABLE IF NOT EXISTS tavrin_versions (
  id         INTEGER PRIMARY KEY,
  f_filename TEXT    NOT NULL,
  saved_at   INTEGER NOT NULL,
  f_more     NOT NULL,
  trash_id   INTEGER
);
CREATE INDEX IF NOT EXISTS tavrin_versions_note ON tavrin_versions (trash_id, f_filename, saved_at);
)";

const char HasTableSql[] = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?";
const char InsertVersionSql[]
    = "INSERT INTO tavrin_versions (f_filename, saved_at, f_more) VALUES (?, ?, ?)";
const char InsertRowVersionSql[] = "INSERT INTO tavrin_versions (f_filename, saved_at, f_more) "
                                   "SELECT f_filename, ?, f_more FROM allfiles WHERE rowid = ?";
const char NoteVersionsSql[] = "SELECT id, saved_at FROM tavrin_versions WHERE trash_id IS NULL "
                               "AND f_filename = ? ORDER BY saved_at DESC, id DESC";
const char DropVersionSql[] = "DELETE FROM tavrin_versions WHERE id = ?";
const char TrashRowSql[]
    = "INSERT INTO tavrin_trash (deleted_at, draft, f_filename, f_title, f_more, f_istop, f_tag) "
      "SELECT ?, 0, f_filename, f_title, f_more, f_istop, f_tag FROM allfiles WHERE rowid = ?";
const char GiveVersionsSql[] = "UPDATE tavrin_versions SET trash_id = ? WHERE trash_id IS NULL AND "
                               "f_filename = (SELECT f_filename FROM allfiles WHERE rowid = ?)";
// Read back in the same transaction: a table of another program's, a view whose trigger does
// nothing, or a trigger that takes the row away again each fail here, not later at a restore.
const char VersionBackSql[]
    = "SELECT 1 FROM tavrin_versions WHERE id = ? AND trash_id IS NULL AND f_filename = ? "
      "AND saved_at = ? AND f_more = ?";
const char RowVersionBackSql[]
    = "SELECT 1 FROM tavrin_versions v, allfiles a WHERE v.id = ?1 AND a.rowid = ?2 "
      "AND v.trash_id IS NULL AND v.saved_at = ?3 AND v.f_filename IS a.f_filename "
      "AND v.f_more IS a.f_more";
const char TrashRowBackSql[]
    = "SELECT 1 FROM tavrin_trash t, allfiles a WHERE t.id = ?1 AND a.rowid = ?2 AND t.draft = 0 "
      "AND t.deleted_at = ?3 AND t.f_filename IS a.f_filename AND t.f_title IS a.f_title "
      "AND t.f_more IS a.f_more AND t.f_istop IS a.f_istop AND t.f_tag IS a.f_tag";
const char TrashDraftBackSql[]
    = "SELECT 1 FROM tavrin_trash WHERE id = ? AND draft = 1 AND deleted_at = ? AND f_filename = ? "
      "AND f_more = ?";
const char TrashAllBackSql[]
    = "SELECT count(*) FROM allfiles a WHERE NOT EXISTS (SELECT 1 FROM tavrin_trash t WHERE "
      "t.deleted_at = ?1 AND t.draft = 0 AND t.f_filename IS a.f_filename "
      "AND t.f_title IS a.f_title AND t.f_more IS a.f_more AND t.f_istop IS a.f_istop "
      "AND t.f_tag IS a.f_tag)";
const char TrashAllSql[]
    = "INSERT INTO tavrin_trash (deleted_at, draft, f_filename, f_title, f_more, f_istop, f_tag) "
      "SELECT ?, 0, f_filename, f_title, f_more, f_istop, f_tag FROM allfiles ORDER BY rowid";
const char GiveAllVersionsSql[]
    = "UPDATE tavrin_versions SET trash_id = (SELECT max(t.id) FROM tavrin_trash t WHERE "
      "t.deleted_at = ?1 AND t.f_filename = tavrin_versions.f_filename AND t.draft = 0) "
      "WHERE trash_id IS NULL AND f_filename IN (SELECT f_filename FROM allfiles)";
const char TrashDraftSql[]
    = "INSERT INTO tavrin_trash (deleted_at, draft, f_filename, f_title, f_more, f_istop, f_tag) "
      "VALUES (?, 1, ?, ?, ?, 0, '')";
const char PruneVersionsSql[]
    = "DELETE FROM tavrin_versions WHERE trash_id IN (SELECT id FROM tavrin_trash WHERE "
      "deleted_at < ?1 ORDER BY deleted_at LIMIT ?2)";
const char PruneTrashSql[] = "DELETE FROM tavrin_trash WHERE id IN (SELECT id FROM tavrin_trash "
                             "WHERE deleted_at < ?1 ORDER BY deleted_at LIMIT ?2)";

} // namespace

QString firstLine(QStringView text)
{
    const qsizetype limit = std::min(text.size(), Shown);
    qsizetype end = 0;
    while (end < limit && text.at(end) != u'\r' && text.at(end) != u'\n')
        ++end;
    return text.left(end).toString();
}

Result<bool> hasTable(const Connection &db, const char *name)
{
    const QString table = QString::fromLatin1(name);
    Statement q(db, HasTableSql);
    q.bindText(table);
    const bool found = q.next();
    if (q.failed())
        return q.error(Error::Kind::Statement);
    return found;
}

Result<std::optional<QString>> textById(const Connection &db, const char *table, const char *sql,
                                        qint64 id)
{
    const Result<bool> exists = hasTable(db, table);
    if (!exists)
        return exists.error();
    if (!*exists)
        return std::optional<QString>();
    Statement q(db, sql);
    q.bindInteger(id);
    if (q.next())
        return std::optional<QString>(q.text(0));
    if (q.failed())
        return q.error(Error::Kind::Statement);
    return std::optional<QString>();
}

Aside aside(const Connection &db, const std::function<Result<>()> &work)
{
    Aside out;
    if (!db.execute("SAVEPOINT keeping")) {
        out.failed = db.error(Error::Kind::Statement, {});
        out.transactionLost = !db.inTransaction();
        return out;
    }
    // The tables are made only when the step fails: once they exist (every save after the
    // first), no schema statement is compiled.
    Result<> done = work();
    if (!done) {
        if (!db.inTransaction() || !db.execute("ROLLBACK TO keeping")) {
            out.failed = done.error();
            out.transactionLost = true;
            return out;
        }
        if (!db.execute(Tables))
            done = db.error(Error::Kind::Statement, {});
        else
            done = work();
    }
    if (done && db.execute("RELEASE keeping"))
        return out;
    out.failed = done ? db.error(Error::Kind::Statement, {}) : done.error();
    // An I/O error or a full disk may end the transaction itself.
    if (!db.inTransaction() || !db.execute("ROLLBACK TO keeping") || !db.execute("RELEASE keeping"))
        out.transactionLost = true;
    return out;
}

namespace {

// The row just inserted (one, with a rowid of its own), found again by the read-back statement,
// whose first parameter is that rowid; binds gives the others.
Result<qint64> readBack(const Connection &db, const char *sql,
                        const std::function<void(Statement &)> &binds)
{
    const auto notKept = [](const QString &why) {
        return Error(Error::Kind::Statement, {}, QStringLiteral("nothing kept: ") + why);
    };
    if (db.changes() != 1)
        return notKept(QStringLiteral("%1 rows inserted").arg(db.changes()));
    const qint64 id = db.lastInsertRowid();
    Statement back(db, sql);
    back.bindInteger(id);
    binds(back);
    if (back.next())
        return id;
    if (back.failed())
        return back.error(Error::Kind::Statement);
    return notKept(QStringLiteral("the row did not read back"));
}

// Drops the versions of key that the thinning no longer keeps.
Result<> thin(const Connection &db, const QString &key, qint64 nowMs)
{
    std::vector<VersionStamp> versions;
    Statement list(db, NoteVersionsSql);
    list.bindText(key);
    while (list.next())
        versions.push_back({ list.integer(0), list.integer(1) });
    if (list.failed())
        return list.error(Error::Kind::Statement);
    for (const qint64 id : versionsToDrop(versions, nowMs)) {
        Statement drop(db, DropVersionSql);
        drop.bindInteger(id);
        if (Result<> r = drop.run(); !r)
            return r;
    }
    return {};
}

} // namespace

Result<> keepVersion(const Connection &db, const QString &key, const QString &text, qint64 nowMs)
{
    Statement insert(db, InsertVersionSql);
    insert.bindText(key).bindInteger(nowMs).bindText(text);
    if (Result<> r = insert.run(); !r)
        return r;
    if (const Result<qint64> back
        = readBack(db, VersionBackSql,
                   [&](Statement &s) { s.bindText(key).bindInteger(nowMs).bindText(text); });
        !back)
        return back.error();
    return thin(db, key, nowMs);
}

Result<> keepRowVersion(const Connection &db, qint64 rowid, const QString &key, qint64 nowMs)
{
    Statement insert(db, InsertRowVersionSql);
    insert.bindInteger(nowMs).bindInteger(rowid);
    if (Result<> r = insert.run(); !r)
        return r;
    if (const Result<qint64> back = readBack(
            db, RowVersionBackSql, [&](Statement &s) { s.bindInteger(rowid).bindInteger(nowMs); });
        !back)
        return back.error();
    return thin(db, key, nowMs);
}

Result<qint64> trashRow(const Connection &db, qint64 rowid, qint64 nowMs)
{
    Statement copy(db, TrashRowSql);
    copy.bindInteger(nowMs).bindInteger(rowid);
    if (Result<> r = copy.run(); !r)
        return r.error();
    const Result<qint64> id = readBack(
        db, TrashRowBackSql, [&](Statement &s) { s.bindInteger(rowid).bindInteger(nowMs); });
    if (!id)
        return id.error();
    Statement give(db, GiveVersionsSql);
    give.bindInteger(*id).bindInteger(rowid);
    if (Result<> r = give.run(); !r)
        return r.error();
    return *id;
}

Result<> trashAll(const Connection &db, qint64 nowMs)
{
    Statement copy(db, TrashAllSql);
    copy.bindInteger(nowMs);
    if (Result<> r = copy.run(); !r)
        return r;
    {
        Statement missing(db, TrashAllBackSql);
        missing.bindInteger(nowMs);
        if (!missing.next())
            return missing.error(Error::Kind::Statement);
        if (const qint64 n = missing.integer(0); n != 0)
            return Error(Error::Kind::Statement, {},
                         QStringLiteral("nothing kept: %1 rows did not read back").arg(n));
    }
    Statement give(db, GiveAllVersionsSql);
    give.bindInteger(nowMs);
    return give.run();
}

Result<> trashDraft(const Connection &db, const QString &text, const QString &fromKey, qint64 nowMs)
{
    const QString title = storedTitle(text);
    Statement insert(db, TrashDraftSql);
    insert.bindInteger(nowMs).bindText(fromKey).bindText(title).bindText(text);
    if (Result<> r = insert.run(); !r)
        return r;
    if (const Result<qint64> back
        = readBack(db, TrashDraftBackSql,
                   [&](Statement &s) { s.bindInteger(nowMs).bindText(fromKey).bindText(text); });
        !back)
        return back.error();
    return {};
}

Result<int> pruneTrash(const Connection &db, qint64 cutoffMs, int limit)
{
    Statement versions(db, PruneVersionsSql);
    versions.bindInteger(cutoffMs).bindInteger(limit);
    if (Result<> r = versions.run(); !r)
        return r.error();
    Statement items(db, PruneTrashSql);
    items.bindInteger(cutoffMs).bindInteger(limit);
    if (Result<> r = items.run(); !r)
        return r.error();
    return db.changes();
}

} // namespace tavrin::keeping
