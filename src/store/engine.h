#pragma once
// The engine layer: the only code that calls SQLite itself. Every statement of the store runs
// through these types, and nothing outside src/store sees the engine.
//  - Connection: the engine's connection as the statements use it.
//  - OwnedConnection: a connection opened here and closed with the object: the store's own
//    read-write one, or (ReadConnection) a read-only one of a background job's own.
//  - Statement: one prepared statement with its binds and its column readers.
//  - StatementCache: a connection's prepared statements kept for the next use.
// The change feed (what the update hook and data_version tell) is in changefeed.h.

#include "error.h"

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace tavrin {

// An engine result code (primary or extended).
Error::Refusal refusalOf(int code);

// Where a store is and how its file is reached: what a second connection needs to open the same
// file the same way.
struct StoreAddress
{
    QString path; // absolute
    QString vfs; // an SQLite VFS by name (fault-injection tests); empty: the default
};

// The URI that opens the store's file: mode "rw" (never creating it) or "ro".
QString storeUri(const StoreAddress &address, const char *mode);

// Prepared statements of one connection, kept after use so that a statement run again (each
// save's) is not compiled again. Keyed by the statement's text; used only on the thread that
// made it, and destroyed before the connection closes.
class StatementCache
{
public:
    StatementCache() = default;
    ~StatementCache();
    StatementCache(const StatementCache &) = delete;
    StatementCache &operator=(const StatementCache &) = delete;

    bool usableHere() const { return std::this_thread::get_id() == m_thread; }
    // An idle statement of sql, which the caller now holds; nullptr when there is none.
    sqlite3_stmt *take(std::string_view sql);
    // A statement the caller is done with: reset, unbound and kept (or finalized when one of
    // its text is already kept).
    void give(sqlite3_stmt *stmt);

private:
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, sqlite3_stmt *, Hash, std::equal_to<>> m_idle;
    std::thread::id m_thread = std::this_thread::get_id();
};

class Connection
{
public:
    explicit Connection(sqlite3 *db = nullptr, StatementCache *cache = nullptr)
        : m_db(db)
        , m_cache(cache)
    { }
    sqlite3 *handle() const { return m_db; }
    // Where statements on this connection are kept between uses; null: prepared each time.
    StatementCache *cache() const { return m_cache; }
    explicit operator bool() const { return m_db != nullptr; }

    // Runs a statement that neither binds nor returns rows (BEGIN, COMMIT, ROLLBACK).
    bool execute(const char *sql) const;
    bool inTransaction() const;
    // Rows the last statement changed, and every statement since the connection opened.
    int changes() const;
    qint64 totalChanges() const;
    qint64 lastInsertRowid() const;
    bool readOnly() const;
    // From any thread: the statement under way stops with an interrupt (one not yet started
    // does not).
    void interrupt() const;
    // The connection's last failure as the engine words it.
    Error error(Error::Kind kind, const QString &path) const;

protected:
    sqlite3 *m_db;
    StatementCache *m_cache;
};

// A connection of its own on a store, closed with the object: by URI, so that the file is never
// created (mode=rw; a file the user may only read opens read-only) or only read (mode=ro),
// through the store's VFS, waiting out another connection's lock up to busyTimeoutMs. Result
// codes are the extended ones.
class OwnedConnection : public Connection
{
public:
    enum class Mode { ReadWrite, ReadOnly };
    OwnedConnection() = default;
    // Failures carry kind and the store's path.
    static Result<OwnedConnection> open(const StoreAddress &address, Mode mode, Error::Kind kind,
                                        int busyTimeoutMs);
    ~OwnedConnection();
    OwnedConnection(OwnedConnection &&other) noexcept;
    OwnedConnection &operator=(OwnedConnection &&other) noexcept;
    OwnedConnection(const OwnedConnection &) = delete;
    OwnedConnection &operator=(const OwnedConnection &) = delete;
};

// A read-only connection of a background job's own (a store the user may only read is still
// read).
class ReadConnection : public OwnedConnection
{
public:
    ReadConnection() = default;
    static Result<ReadConnection> open(const StoreAddress &address, Error::Kind kind,
                                       int busyTimeoutMs);

private:
    explicit ReadConnection(OwnedConnection &&opened)
        : OwnedConnection(std::move(opened))
    { }
};

// One prepared statement, finalized on every way out (or reset and given back to the
// connection's cache). Binds count from 1 in the order they are made; text is bound without a
// copy, so it must outlive the statement's steps. A statement
// that did not prepare, or a bind that failed, makes the next step fail with the engine's text.
//
//     Statement s(db, "SELECT f_title FROM allfiles WHERE f_filename = ?");
//     s.bindText(key);
//     while (s.next())
//         use(s.view(0));
//     if (s.failed())
//         return s.error(Error::Kind::Statement, path);
class Statement
{
public:
    Statement(const Connection &db, const char *sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool prepared() const { return m_stmt != nullptr; }

    // A null QString binds as empty text, never as SQL NULL: the store holds none.
    Statement &bindText(const QString &text);
    Statement &bindText(QString &&) = delete; // would dangle
    Statement &bindInteger(qint64 value);

    // Steps once: true on a row. After false, failed() tells a failure from the end.
    bool next();
    bool failed() const { return m_failCode != 0; }
    // Runs a writing statement to its end; its failure, if any, as a statement error.
    Result<> run();
    // The failure was an interrupt (Connection::interrupt).
    bool interrupted() const;
    // Ready to run again with new binds (counted from 1 again).
    void reset();

    // Column readers for the current row, counted from 0. A view lasts until the next step; Null
    // reads as empty text and 0, a number as the engine writes it.
    QStringView view(int column) const;
    QString text(int column) const; // never a null QString
    qint64 integer(int column) const;
    bool isNull(int column) const;

    // The failure of the step (or prepare or bind) that failed.
    Error error(Error::Kind kind, const QString &path = {}) const;
    QString errorText() const { return m_failText; }
    Error::Refusal refusal() const { return refusalOf(m_failCode); }

private:
    void fail(int code);

    sqlite3 *m_db;
    StatementCache *m_cache = nullptr; // where m_stmt goes back to
    sqlite3_stmt *m_stmt = nullptr;
    int m_bound = 0;
    int m_failCode = 0;
    QString m_failText;
};

} // namespace tavrin
