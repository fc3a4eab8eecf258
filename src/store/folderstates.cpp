#include "folderstates.h"

#include <QFile>

#include <sqlite3.h>

namespace tavrin {

namespace {

const char SchemaSql[] = "PRAGMA journal_mode=WAL;"
                         "CREATE TABLE IF NOT EXISTS folder (path TEXT NOT NULL);";
const char VersionSql[] = "PRAGMA user_version";
// Version 1: the hashes of notefile.h's bytesHash and textHash; a key that is its name is NULL.
// Records of an earlier version hold other hashes: they are dropped, as for another folder.
const char RecordsSql[]
    = "BEGIN; DROP TABLE IF EXISTS agreed;"
      "CREATE TABLE agreed (name TEXT PRIMARY KEY, key TEXT, text_hash INTEGER NOT NULL, "
      "file_hash INTEGER NOT NULL, size INTEGER NOT NULL, stamp INTEGER NOT NULL) WITHOUT ROWID;"
      "PRAGMA user_version = 1; COMMIT;";
const char FolderSql[] = "SELECT path FROM folder";
const char ForgetSql[] = "DELETE FROM agreed; DELETE FROM folder;";
const char SetFolderSql[] = "INSERT INTO folder (path) VALUES (?)";
const char AllSql[] = "SELECT name, key, text_hash, file_hash, size, stamp FROM agreed";
const char CountSql[] = "SELECT count(*) FROM agreed";
const char PutSql[]
    = "INSERT OR REPLACE INTO agreed (name, key, text_hash, file_hash, size, stamp) "
      "VALUES (?1, NULLIF(?2, ?1), ?3, ?4, ?5, ?6)";
const char RemoveSql[] = "DELETE FROM agreed WHERE name = ?";

} // namespace

Result<std::unique_ptr<FolderStates>> FolderStates::open(const QString &path, const QString &folder)
{
    if (!QFile::exists(path)) {
        QFile made(path);
        if (!made.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            || !made.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
            return Error(Error::Kind::NotesFolderStatesUnusable, path, made.errorString());
    }
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    std::unique_ptr<FolderStates> states(new FolderStates(path, Connection(db)));
    if (rc != SQLITE_OK)
        return states->failure();
    sqlite3_busy_timeout(db, 2000);
    const Connection &c = states->m_db;
    if (!c.execute(SchemaSql))
        return states->failure();
    bool current = false;
    {
        Statement version(c, VersionSql);
        current = version.next() && version.integer(0) >= 1;
        if (version.failed())
            return states->failure(version);
    }
    if (!current && !c.execute(RecordsSql)) {
        const Error e = states->failure();
        c.execute("ROLLBACK");
        return e;
    }
    Statement recorded(c, FolderSql);
    const bool same = recorded.next() && recorded.view(0) == folder;
    if (recorded.failed())
        return states->failure(recorded);
    if (!same) {
        if (!c.execute("BEGIN") || !c.execute(ForgetSql))
            return states->failure();
        Statement set(c, SetFolderSql);
        set.bindText(folder);
        set.next();
        if (set.failed()) {
            const Error e = states->failure(set);
            c.execute("ROLLBACK");
            return e;
        }
        if (!c.execute("COMMIT"))
            return states->failure();
    }
    return states;
}

FolderStates::FolderStates(QString path, Connection db)
    : m_path(std::move(path))
    , m_db(db)
{ }

FolderStates::~FolderStates()
{
    sqlite3_close_v2(m_db.handle());
}

Error FolderStates::failure() const
{
    return m_db.error(Error::Kind::NotesFolderStatesUnusable, m_path);
}

Error FolderStates::failure(const Statement &s) const
{
    return s.error(Error::Kind::NotesFolderStatesUnusable, m_path);
}

Result<std::vector<FolderRecord>> FolderStates::all() const
{
    std::vector<FolderRecord> out;
    if (const Result<> read = each([&](qint64 count) { out.reserve(size_t(count)); },
                                   [&](const FolderRecord &r) { out.push_back(r); });
        !read)
        return read.error();
    return out;
}

Result<> FolderStates::each(const std::function<void(qint64 count)> &counted,
                            const std::function<void(const FolderRecord &)> &record) const
{
    {
        Statement c(m_db, CountSql);
        if (!c.next())
            return failure(c);
        counted(c.integer(0));
    }
    Statement q(m_db, AllSql);
    FolderRecord r;
    while (q.next()) {
        r.name = q.text(0);
        // Most notes' files are named by their keys: one string for both.
        r.key = q.isNull(1) ? r.name : q.text(1);
        r.text = quint64(q.integer(2));
        r.file = quint64(q.integer(3));
        r.size = q.integer(4);
        r.stamp = q.integer(5);
        record(r);
    }
    if (q.failed())
        return failure(q);
    return {};
}

Result<> FolderStates::write(const std::vector<FolderRecord> &put,
                             const std::vector<QString> &removed)
{
    if (put.empty() && removed.empty())
        return {};
    if (!m_db.execute("BEGIN"))
        return failure();
    auto rollback = [this](const Statement &s) {
        const Error e = failure(s);
        m_db.execute("ROLLBACK");
        return e;
    };
    {
        Statement q(m_db, PutSql);
        for (const FolderRecord &r : put) {
            q.reset();
            q.bindText(r.name).bindText(r.key).bindInteger(qint64(r.text));
            q.bindInteger(qint64(r.file)).bindInteger(r.size).bindInteger(r.stamp);
            q.next();
            if (q.failed())
                return rollback(q);
        }
    }
    {
        Statement q(m_db, RemoveSql);
        for (const QString &name : removed) {
            q.reset();
            q.bindText(name);
            q.next();
            if (q.failed())
                return rollback(q);
        }
    }
    if (!m_db.execute("COMMIT")) {
        const Error e = failure();
        m_db.execute("ROLLBACK");
        return e;
    }
    return {};
}

} // namespace tavrin
