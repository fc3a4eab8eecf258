// Opening the store and checking, before anything is written, that it is one we can use.

#include "notestore.h"

#include <QDir>
#include <QFileInfo>

namespace tavrin {

namespace {

const QStringList RequiredColumns { QStringLiteral("f_filename"), QStringLiteral("f_title"),
                                    QStringLiteral("f_more"), QStringLiteral("f_istop"),
                                    QStringLiteral("f_tag") };

using Kind = Error::Kind;

// The checks on an open connection; a failure carries its kind and the engine's text.
class StoreCheck
{
public:
    StoreCheck(const Connection &db, QString path)
        : m_db(db)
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
        if (Result<> r = exec("SELECT rowid FROM allfiles LIMIT 0", Kind::StoreWithoutRowid); !r)
            return r;
        // A save that returned is on disk. With a rollback journal the commit is the journal's
        // removal, which only EXTRA syncs to the folder; a write-ahead log keeps FULL.
        bool wal = false;
        {
            Statement mode(m_db, "PRAGMA journal_mode");
            if (mode.next())
                wal = mode.view(0).compare(u"wal", Qt::CaseInsensitive) == 0;
            if (mode.failed())
                return fail(mode, Kind::StoreUnusable);
        }
        if (Result<> r = exec(wal ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = EXTRA",
                              Kind::StoreUnusable);
            !r)
            return r;
        // Another writer holding the store beyond the busy wait shows here, before any save.
        if (Result<> r = exec("BEGIN IMMEDIATE", Kind::StoreInUse); !r)
            return r;
        return exec("ROLLBACK", Kind::StoreUnusable);
    }

private:
    Result<> findTable()
    {
        // A file that is not a database opens fine and fails at its first read.
        Statement s(m_db,
                    "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'allfiles'");
        if (s.next())
            return {};
        if (s.failed())
            // An exclusive lock keeps out even this read.
            return fail(s,
                        s.refusal() == Error::Refusal::Locked ? Kind::StoreInUse
                                                              : Kind::StoreNotADatabase);
        return Error { Kind::StoreWithoutTable, m_path, {} };
    }

    Result<> checkColumns()
    {
        Statement s(m_db, "PRAGMA table_info(allfiles)");
        QStringList missing = RequiredColumns;
        while (s.next())
            missing.removeAll(s.text(1).toLower());
        if (s.failed())
            return fail(s, Kind::StoreTableUnreadable);
        if (!missing.isEmpty())
            return Error { Kind::StoreMissingColumns, m_path, missing.join(QStringLiteral(", ")) };
        return {};
    }

    Result<> exec(const char *sql, Kind kind)
    {
        Statement s(m_db, sql);
        while (s.next()) { }
        if (s.failed())
            return fail(s, kind);
        return {};
    }
    Error fail(const Statement &failed, Kind kind) const { return failed.error(kind, m_path); }

    const Connection &m_db;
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
    // The engine opens these by name beside the store, following links; a hot journal that is a
    // link it refuses to read, which would look like damage.
    for (const char *suffix : { "-journal", "-wal", "-shm" }) {
        const QString companion = absolute + QLatin1StringView(suffix);
        if (QFileInfo(companion).isSymLink())
            return Error { Kind::StoreCompanionLinked, companion, {} };
    }

    const StoreAddress address { absolute, options.vfs };
    Result<OwnedConnection> opened = OwnedConnection::open(
        address, OwnedConnection::Mode::ReadWrite, Kind::StoreUnopenable, options.busyTimeoutMs);
    if (!opened)
        return opened.error();
    if (Result<> checked = StoreCheck(*opened, absolute).run(); !checked)
        return checked.error();
    std::unique_ptr<NoteStore> store(new NoteStore(absolute));
    store->m_vfs = options.vfs;
    store->m_busyTimeoutMs = options.busyTimeoutMs;
    store->m_own = std::move(*opened);
    store->m_statements = std::make_unique<StatementCache>();
    store->m_db = Connection(store->m_own.handle(), store->m_statements.get());
    store->m_feed = std::make_unique<ChangeFeed>(store->m_db);
    store->m_warnings = store->collectWarnings();
    return store;
}

} // namespace tavrin
