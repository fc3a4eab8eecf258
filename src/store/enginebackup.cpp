/*
 * Opens an existing database file as a connection and drives SQLite's backup API from one
 * connection into another. A caller builds the backup from target and source, then repeats step
 * until it gives Done or Failed; a failed start shows up at the first step. Both connections have
 * to outlive the backup object, whose destructor still uses them.
 */
#include "enginebackup.h"

#include <QFile>

#include <sqlite3.h>

#include <utility>

namespace tavrin {

Result<FileConnection> FileConnection::open(const QString &path, Error::Kind kind)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when the open fails, and its message must be read
        // before the close frees it. A null handle leaves the detail empty.
        Error failed(kind, path, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString(),
                     refusalOf(rc));
        sqlite3_close(db);
        return failed;
    }
    FileConnection opened;
    opened.m_db = db;
    return opened;
}

FileConnection::~FileConnection()
{
    // Null after a move or default construction; closing null does nothing.
    sqlite3_close_v2(m_db);
}

FileConnection::FileConnection(FileConnection &&other) noexcept
    : Connection(std::exchange(other.m_db, nullptr))
{ }

FileConnection &FileConnection::operator=(FileConnection &&other) noexcept
{
    if (this != &other) {
        sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

OnlineBackup::OnlineBackup(const Connection &target, const Connection &source)
    : m_target(target.handle())
{
    m_backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
    // SQLite leaves the error of a failed init on the target, not the source.
    if (!m_backup)
        m_failCode = sqlite3_extended_errcode(m_target);
}

OnlineBackup::~OnlineBackup()
{
    if (m_backup)
        sqlite3_backup_finish(static_cast<sqlite3_backup *>(m_backup));
}

OnlineBackup::Step OnlineBackup::step(int pages)
{
    if (!m_backup)
        return Step::Failed;
    const int rc = sqlite3_backup_step(static_cast<sqlite3_backup *>(m_backup), pages);
    switch (rc) {
    case SQLITE_DONE:
        return Step::Done;
    // Busy and locked leave the backup usable, so m_failCode stays unset.
    case SQLITE_OK:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Step::More;
    default:
        m_failCode = rc;
        return Step::Failed;
    }
}

int OnlineBackup::remaining() const
{
    // SQLite updates this count only during a step, so 0 before the first one does not mean done.
    return m_backup ? sqlite3_backup_remaining(static_cast<sqlite3_backup *>(m_backup)) : 0;
}

int OnlineBackup::pageCount() const
{
    return m_backup ? sqlite3_backup_pagecount(static_cast<sqlite3_backup *>(m_backup)) : 0;
}

Error OnlineBackup::error(Error::Kind kind, const QString &path) const
{
    // The saved code goes first, since later calls on the target can replace its current error.
    return Error(
        kind, path,
        QString::fromUtf8(m_failCode ? sqlite3_errstr(m_failCode) : sqlite3_errmsg(m_target)),
        refusalOf(m_failCode ? m_failCode : sqlite3_extended_errcode(m_target)));
}

} // namespace tavrin
