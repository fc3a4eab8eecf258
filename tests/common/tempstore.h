#pragma once
// A fresh store file in its own temporary folder, for tests that need a real SQLite store.

#include "ownconnection.h"
#include "store/moddata.h"
#include "store/schema.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace tavrin::test {

class TempStore
{
public:
    TempStore() { QVERIFY2(dir.isValid(), qPrintable(dir.errorString())); }

    QString path() const { return dir.filePath(QStringLiteral("db.mdb")); }

    // Makes the empty store and opens it; null on failure with the reason in lastError.
    ModData *create(const ModData::OpenOptions &options = {})
    {
        const Status made = CreateEmptyStore(path());
        if (!made) {
            lastError = made.message;
            return nullptr;
        }
        return open(options);
    }

    ModData *open(const ModData::OpenOptions &options = {})
    {
        store = ModData::OpenStore(path(), &lastError, options);
        return store.get();
    }

    // Runs SQL on a connection of its own, beside the store's; for setting up odd stores.
    bool exec(const QString &sql)
    {
        return WithConnection(path(), [&](QSqlDatabase &db) {
            QSqlQuery q(db);
            if (q.exec(sql))
                return true;
            lastError = q.lastError().text();
            return false;
        });
    }

    QTemporaryDir dir;
    std::unique_ptr<ModData> store;
    QString lastError;
};

} // namespace tavrin::test
