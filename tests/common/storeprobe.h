#pragma once
// Looks at a store from beside the code under test: the engine's integrity check and any SQL on
// the store's own connection, and for "left untouched" checks a fingerprint of the file's bytes and
// what its folder holds.

#include "store/notestore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

namespace tavrin::test {

// Runs sql on the store's own connection, handing each row's values as text to row(QStringList);
// false, with the engine's text in *error, when it fails.
template<typename F>
bool StepOn(const NoteStore &store, const QString &sql, F &&row, QString *error = nullptr)
{
    sqlite3 *db = store.engineHandle();
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare16_v2(db, sql.utf16(), -1, &stmt, nullptr);
    while (rc != SQLITE_OK ? false : (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        QStringList values;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c)
            values << QString::fromUtf16(
                static_cast<const char16_t *>(sqlite3_column_text16(stmt, c)));
        row(values);
        rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE && error)
        *error = QString::fromUtf8(sqlite3_errmsg(db));
    return rc == SQLITE_DONE;
}

// Each row sql returns on the store's own connection, its values joined by " | "; the engine's
// text as the one row when it fails.
inline QStringList RowsOn(const NoteStore &store, const QString &sql)
{
    QStringList rows;
    QString error;
    if (!StepOn(
            store, sql, [&](const QStringList &values) { rows << values.join(u" | "); }, &error))
        return { error };
    return rows;
}

// "ok" for a whole store; otherwise what the engine found, or why it could not look.
inline QString Integrity(const NoteStore &store)
{
    return RowsOn(store, QStringLiteral("PRAGMA integrity_check")).join(QString());
}

// Runs sql on the store's own connection; result, when given, gets the first value it returns.
inline bool ExecOn(const NoteStore &store, const QString &sql, QString *result = nullptr)
{
    bool first = true;
    return StepOn(store, sql, [&](const QStringList &values) {
        if (result && first && !values.isEmpty())
            *result = values.first();
        first = false;
    });
}

// Empty when the file cannot be read.
inline QByteArray FileDigest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Overwrites one page of the file, keeping its size.
inline bool SmashPage(const QString &path, qint64 page, qint64 pageSize)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek((page - 1) * pageSize))
        return false;
    return f.write(QByteArray(pageSize, '\x5a')) == pageSize;
}

// Every name in the folder, hidden ones too: a journal or lock file left beside the store shows.
inline QStringList FolderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace tavrin::test
