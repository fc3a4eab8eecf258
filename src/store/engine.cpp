/*
 * Wraps SQLite's C interface: opening connections, keeping prepared statements for reuse, binding
 * and reading values, and turning result codes into refusals. A Statement takes its prepared form
 * from the connection's cache when it may, and its destructor gives it back. Failures are
 * remembered in the Statement instead of thrown: binds and steps after one do nothing, so a caller
 * can chain them and ask once at the end. Since next() returns false both at the end and on
 * failure, failed() tells the two apart.
 */
#include "engine.h"

#include <QUrl>

#include <sqlite3.h>

#include <cstring>
#include <utility>

namespace tavrin {

Error::Refusal refusalOf(int code)
{
    using R = Error::Refusal;
    // Tested before the mask below, which would reduce this code to SQLITE_IOERR and report a disk
    // error.
    if (code == SQLITE_IOERR_NOMEM)
        return R::NoMemory;
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY.
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return R::None;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return R::Locked;
    case SQLITE_FULL:
        return R::DiskFull;
    case SQLITE_READONLY:
        return R::ReadOnly;
    case SQLITE_CANTOPEN:
        return R::CannotOpen;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return R::Damaged;
    case SQLITE_IOERR:
        return R::DiskError;
    case SQLITE_NOMEM:
        return R::NoMemory;
    default:
        return R::Other;
    }
}

QString storeUri(const StoreAddress &address, const char *mode)
{
    QString uri = QUrl::fromLocalFile(address.path).toString(QUrl::FullyEncoded)
        + QStringLiteral("?mode=") + QLatin1StringView(mode);
    if (!address.vfs.isEmpty())
        uri += QStringLiteral("&vfs=") + QString::fromLatin1(QUrl::toPercentEncoding(address.vfs));
    return uri;
}

// --- Connection

bool Connection::execute(const char *sql) const
{
    // One statement (BEGIN, COMMIT) is kept for the next time; a script is the engine's to split.
    if (m_cache && m_cache->usableHere() && !std::strchr(sql, ';')) {
        // Rows are stepped over and discarded; on return the statement goes back to the cache.
        Statement s(*this, sql);
        while (s.next()) { }
        return !s.failed();
    }
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Connection::inTransaction() const
{
    // Asked of the engine, not tracked here, because SQLite can roll a transaction back by itself
    // after some errors.
    return m_db && !sqlite3_get_autocommit(m_db);
}

int Connection::changes() const
{
    return sqlite3_changes(m_db);
}

qint64 Connection::totalChanges() const
{
    return sqlite3_total_changes64(m_db);
}

qint64 Connection::lastInsertRowid() const
{
    return sqlite3_last_insert_rowid(m_db);
}

bool Connection::readOnly() const
{
    // SQLite answers -1 when it knows no such database, which counts as not read-only here.
    return sqlite3_db_readonly(m_db, "main") == 1;
}

void Connection::interrupt() const
{
    // SQLite allows this call from another thread, as long as the connection is not closed during
    // it.
    if (m_db)
        sqlite3_interrupt(m_db);
}

Error Connection::error(Error::Kind kind, const QString &path) const
{
    if (!m_db)
        return Error(kind, path, QStringLiteral("no open SQLite connection"));
    // Message and code describe the latest call on the connection, so this must be asked before
    // another call replaces them.
    return Error(kind, path, QString::fromUtf8(sqlite3_errmsg(m_db)),
                 refusalOf(sqlite3_extended_errcode(m_db)));
}

// --- OwnedConnection

Result<OwnedConnection> OwnedConnection::open(const StoreAddress &address, Mode mode,
                                              Error::Kind kind, int busyTimeoutMs)
{
    // Neither mode creates a file: a missing store is an error, not a new empty database.
    const bool write = mode == Mode::ReadWrite;
    const QByteArray uri = storeUri(address, write ? "rw" : "ro").toUtf8();
    const QByteArray vfs = address.vfs.toUtf8();
    sqlite3 *db = nullptr;
    // No mutex: a connection is used by one thread at a time.
    const int flags = (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_URI
        | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(uri.constData(), &db, flags,
                                   address.vfs.isEmpty() ? nullptr : vfs.constData());
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed;
        // the text is copied out first.
        Error failed(kind, address.path, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString(),
                     refusalOf(rc));
        sqlite3_close(db);
        return failed;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busyTimeoutMs);
    OwnedConnection opened;
    opened.m_db = db;
    return opened;
}

// close_v2: a statement still alive keeps the connection until it is finalized.
OwnedConnection::~OwnedConnection()
{
    sqlite3_close_v2(m_db);
}

// The source is left with a null handle, which its destructor can close without effect.
OwnedConnection::OwnedConnection(OwnedConnection &&other) noexcept
    : Connection(std::exchange(other.m_db, nullptr))
{ }

OwnedConnection &OwnedConnection::operator=(OwnedConnection &&other) noexcept
{
    if (this != &other) {
        sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

Result<ReadConnection> ReadConnection::open(const StoreAddress &address, Error::Kind kind,
                                            int busyTimeoutMs)
{
    Result<OwnedConnection> opened
        = OwnedConnection::open(address, Mode::ReadOnly, kind, busyTimeoutMs);
    if (!opened)
        return opened.error();
    return ReadConnection(std::move(*opened));
}

// --- StatementCache

StatementCache::~StatementCache()
{
    // Entries whose statement is in use hold null, which sqlite3_finalize ignores.
    for (const auto &[sql, stmt] : m_idle)
        sqlite3_finalize(stmt);
}

sqlite3_stmt *StatementCache::take(std::string_view sql)
{
    const auto kept = m_idle.find(sql);
    // The entry stays with a null statement while it is out. A second take() of the same text gets
    // null as well, and the caller prepares another.
    return kept == m_idle.end() ? nullptr : std::exchange(kept->second, nullptr);
}

void StatementCache::give(sqlite3_stmt *stmt)
{
    // Reset, a statement holds no lock and no pointer to the caller's bound text.
    sqlite3_reset(stmt);
    // Resetting keeps bound values, so they are cleared separately; otherwise the next user would
    // inherit any parameter it did not bind.
    sqlite3_clear_bindings(stmt);
    const char *sql = sqlite3_sql(stmt);
    if (!sql) {
        sqlite3_finalize(stmt);
        return;
    }
    const auto kept = m_idle.find(std::string_view(sql));
    if (kept == m_idle.end())
        m_idle.emplace(std::string(sql), stmt);
    else if (!kept->second)
        kept->second = stmt;
    else
        sqlite3_finalize(stmt); // the same statement was in use twice at once
}

// --- Statement

Statement::Statement(const Connection &db, const char *sql)
    : m_db(db.handle())
{
    if (!m_db) {
        m_failCode = SQLITE_MISUSE;
        m_failText = QStringLiteral("no open SQLite connection");
        return;
    }
    if (StatementCache *cache = db.cache(); cache && cache->usableHere()) {
        // Set even when nothing idle is found, so that the newly prepared statement enters the
        // cache on destruction.
        m_cache = cache;
        if ((m_stmt = cache->take(sql)))
            return;
    }
    if (sqlite3_prepare_v3(m_db, sql, -1, m_cache ? SQLITE_PREPARE_PERSISTENT : 0, &m_stmt, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        fail(sqlite3_extended_errcode(m_db));
    }
}

Statement::~Statement()
{
    if (m_cache && m_stmt)
        m_cache->give(m_stmt);
    else
        sqlite3_finalize(m_stmt);
}

void Statement::fail(int code)
{
    if (m_failCode != 0)
        return; // the first failure is the one to tell
    // Zero means no failure in m_failCode, so a failure reported with SQLITE_OK is stored as a
    // general error.
    m_failCode = code == SQLITE_OK ? SQLITE_ERROR : code;
    m_failText = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
}

// Binds the next parameter, counting from 1. Ordinary text is not copied: the caller's string must
// stay alive and unchanged until the statement is reset or rebound. The UTF-8 form is a local, so
// SQLite is told to copy it.
Statement &Statement::bindText(const QString &text)
{
    static const char16_t Empty[] = u"";
    ++m_bound;
    if (!m_stmt || failed())
        return *this;
    // UTF-16 that starts with U+FEFF or U+FFFE loses it to the engine as a byte-order mark (the
    // rest, after U+FFFE, read with the bytes swapped): such text goes as UTF-8.
    int rc;
    if (text.startsWith(QChar(0xFEFF)) || text.startsWith(QChar(0xFFFE))) {
        const QByteArray utf8 = text.toUtf8();
        rc = sqlite3_bind_text64(m_stmt, m_bound, utf8.constData(), sqlite3_uint64(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
        // A null pointer would bind SQL NULL; a null QString is meant to go in as empty text.
        const void *data = text.isNull() ? static_cast<const void *>(Empty) : text.utf16();
        rc = sqlite3_bind_text16(m_stmt, m_bound, data, int(text.size() * 2), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK)
        fail(rc);
    return *this;
}

Statement &Statement::bindInteger(qint64 value)
{
    ++m_bound;
    if (!m_stmt || failed())
        return *this;
    if (const int rc = sqlite3_bind_int64(m_stmt, m_bound, value); rc != SQLITE_OK)
        fail(rc);
    return *this;
}

bool Statement::next()
{
    if (!m_stmt || failed())
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        fail(rc);
    return false;
}

bool Statement::interrupted() const
{
    return (m_failCode & 0xff) == SQLITE_INTERRUPT;
}

// Makes the statement ready to run again, with binding starting over at the first parameter.
// Values not bound anew keep what they had. The result of sqlite3_reset is ignored because it only
// repeats the last step's failure.
void Statement::reset()
{
    if (!m_stmt)
        return;
    sqlite3_reset(m_stmt);
    m_bound = 0;
    m_failCode = 0;
    m_failText.clear();
}

QStringView Statement::view(int column) const
{
    // The text is fetched before its size, since this call may convert the value to UTF-16. The
    // view points into SQLite's memory and ends with the next step or reset; text() makes a copy
    // that lasts.
    const void *text = sqlite3_column_text16(m_stmt, column);
    const int bytes = sqlite3_column_bytes16(m_stmt, column);
    return text ? QStringView(static_cast<const QChar *>(text), bytes / 2) : QStringView(u"");
}

QString Statement::text(int column) const
{
    return view(column).toString();
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

Result<> Statement::run()
{
    // Steps once, which completes a statement that returns no rows; one that does return rows
    // stops at its first.
    next();
    if (failed())
        return error(Error::Kind::Statement);
    return {};
}

Error Statement::error(Error::Kind kind, const QString &path) const
{
    // Uses the text saved at the failure, so later calls on the connection do not alter it.
    return Error(kind, path, m_failText, refusal());
}

} // namespace tavrin
