#pragma once
// The engine's own handle behind a Qt SQL connection, and a prepared statement that finalizes
// itself, for the reads that Qt SQL makes too slow.

#include "error.h"

#include <QString>

class QSqlError;
struct sqlite3;
struct sqlite3_stmt;

namespace tavrin {

// The connection's handle; null when the connection is not an open SQLite one.
sqlite3 *sqliteHandle(const QString &connectionName);

// An engine result code (primary or extended), or the one a Qt SQL error carries.
Error::Refusal refusalOf(int code);
Error::Refusal refusalOf(const QSqlError &error);

class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, const QString &sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Null when the statement did not prepare; errorText() then says why.
    sqlite3_stmt *get() const { return m_stmt; }
    QString errorText() const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

} // namespace tavrin
