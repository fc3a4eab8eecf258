#pragma once
// Looks at a store from beside the code under test: the engine's integrity check on the store's
// own connection, and a fingerprint of the file's bytes for "left untouched" checks.

#include "store/moddata.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace tavrin::test {

// "ok" for a whole store; otherwise what the engine found, or why it could not look.
inline QString Integrity(const ModData &store)
{
    QSqlQuery q(QSqlDatabase::database(store.connectionName()));
    if (!q.exec(QStringLiteral("PRAGMA integrity_check")))
        return q.lastError().text();
    QString result;
    while (q.next())
        result += q.value(0).toString();
    return result;
}

// Empty when the file cannot be read.
inline QByteArray FileDigest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace tavrin::test
