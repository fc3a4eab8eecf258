#pragma once
// Looks at a store from beside the code under test: the engine's integrity check and any SQL on
// the store's own connection, and for "left untouched" checks a fingerprint of the file's bytes and
// what its folder holds.

#include "store/notestore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace tavrin::test {

// "ok" for a whole store; otherwise what the engine found, or why it could not look.
inline QString Integrity(const NoteStore &store)
{
    QSqlQuery q(QSqlDatabase::database(store.connectionName()));
    if (!q.exec(QStringLiteral("PRAGMA integrity_check")))
        return q.lastError().text();
    QString result;
    while (q.next())
        result += q.value(0).toString();
    return result;
}

// Runs sql on the store's own connection; result, when given, gets the first value it returns.
inline bool ExecOn(const NoteStore &store, const QString &sql, QString *result = nullptr)
{
    QSqlQuery q(QSqlDatabase::database(store.connectionName()));
    if (!q.exec(sql))
        return false;
    if (result && q.next())
        *result = q.value(0).toString();
    return true;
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
