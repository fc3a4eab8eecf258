// Opening the store and checking, before anything is written, that it is one we can use.

#include "notestore.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <sqlite3.h>

namespace tavrin {

namespace {

const QStringList RequiredColumns { QStringLiteral("f_filename"), QStringLiteral("f_title"),
                                    QStringLiteral("f_more"), QStringLiteral("f_istop"),
                                    QStringLiteral("f_tag") };

using Kind = Error::Kind;

// Another program holds a lock on the store beyond the busy wait.
bool Busy(const QSqlError &error)
{
    return (error.nativeErrorCode().toInt() & 0xff) == SQLITE_BUSY;
}

// The checks on an open connection; a failure carries its kind and the engine's text.
class StoreCheck
{
public:
    StoreCheck(QSqlDatabase db, QString path)
        : m_query(db)
        , m_path(std::move(path))
    { }

    Result<> run()
    {
        if (Result<> r = findTable(); !r)
            return r;
        if (Result<> r = checkColumns(); !r)
            return r;
        // Every row is named by its rowid (two rows may share a key, and find reads in rowid
        // order); a WITHOUT ROWID table has none, so no note could be opened or saved.
        if (!exec(QStringLiteral("SELECT rowid FROM allfiles LIMIT 0")))
            return fail(Kind::StoreWithoutRowid);
        // A save that returned is on disk. With a rollback journal the commit is the journal's
        // removal, which only EXTRA syncs to the folder; a write-ahead log keeps FULL.
        if (!exec(QStringLiteral("PRAGMA journal_mode")))
            return fail(Kind::StoreUnusable);
        const bool wal = m_query.next()
            && m_query.value(0).toString().compare(u"wal", Qt::CaseInsensitive) == 0;
        if (!exec(wal ? QStringLiteral("PRAGMA synchronous = FULL")
                      : QStringLiteral("PRAGMA synchronous = EXTRA")))
            return fail(Kind::StoreUnusable);
        // Another writer holding the store beyond the busy wait shows here, before any save.
        if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
            return fail(Kind::StoreInUse);
        if (!exec(QStringLiteral("ROLLBACK")))
            return fail(Kind::StoreUnusable);
        return {};
    }

private:
    Result<> findTable()
    {
        // A file that is not a database opens fine and fails at its first read.
        if (!exec(QStringLiteral(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'allfiles'")))
            // An exclusive lock keeps out even this read.
            return fail(Busy(m_query.lastError()) ? Kind::StoreInUse : Kind::StoreNotADatabase);
        if (!m_query.next())
            return Error { Kind::StoreWithoutTable, m_path, {} };
        m_query.finish();
        return {};
    }

    Result<> checkColumns()
    {
        if (!exec(QStringLiteral("PRAGMA table_info(allfiles)")))
            return fail(Kind::StoreTableUnreadable);
        QStringList missing = RequiredColumns;
        while (m_query.next())
            missing.removeAll(m_query.value(1).toString().toLower());
        m_query.finish();
        if (!missing.isEmpty())
            return Error { Kind::StoreMissingColumns, m_path, missing.join(QStringLiteral(", ")) };
        return {};
    }

    bool exec(const QString &sql)
    {
        m_query.finish();
        return m_query.exec(sql);
    }
    Error fail(Kind kind) const
    {
        return { kind, m_path, m_query.lastError().text(), refusalOf(m_query.lastError()) };
    }

    QSqlQuery m_query;
    QString m_path;
};

} // namespace

Result<std::unique_ptr<NoteStore>> NoteStore::OpenStore(const QString &path,
                                                        const OpenOptions &options)
{
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    if (!info.exists())
        return Error { Kind::StoreMissing, absolute, {} };
    if (!info.isFile())
        return Error { Kind::StoreNotAFile, absolute, {} };

    const QString connection = QStringLiteral("tavrin-") + QUuid::createUuid().toString();
    std::unique_ptr<NoteStore> store(new NoteStore(absolute, connection));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeoutMs));
    // mode=rw: the engine refuses a missing file instead of creating it.
    db.setDatabaseName(storeUri({ absolute, options.vfs }, "rw"));
    if (!db.open())
        return Error { Kind::StoreUnopenable, absolute, db.lastError().text(),
                       refusalOf(db.lastError()) };
    if (Result<> checked = StoreCheck(db, absolute).run(); !checked)
        return checked.error();
    store->m_vfs = options.vfs;
    store->m_statements = std::make_unique<StatementCache>();
    store->m_db = Connection(Connection::ofQtSql(connection).handle(), store->m_statements.get());
    store->m_feed = std::make_unique<ChangeFeed>(store->m_db);
    store->m_warnings = store->collectWarnings();
    return store;
}

} // namespace tavrin
