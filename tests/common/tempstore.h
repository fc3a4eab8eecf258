#pragma once
// A fresh store file in its own temporary folder, for tests that need a real SQLite store.

#include "listrows.h"
#include "ownconnection.h"
#include "store/notestore.h"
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
    NoteStore *create(const NoteStore::OpenOptions &options = {})
    {
        const Result<> made = createEmptyStore(path());
        if (!made) {
            lastError
                = QStringLiteral("[%1] %2").arg(int(made.error().kind)).arg(made.error().detail);
            return nullptr;
        }
        return open(options);
    }

    NoteStore *open(const NoteStore::OpenOptions &options = {})
    {
        Result<std::unique_ptr<NoteStore>> opened = NoteStore::OpenStore(path(), options);
        if (!opened) {
            lastError = QStringLiteral("[%1] %2")
                            .arg(int(opened.error().kind))
                            .arg(opened.error().detail);
            store.reset();
            return nullptr;
        }
        store = std::move(*opened);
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
    std::unique_ptr<NoteStore> store;
    QString lastError;
};

// The store at path, or null with the reason in *error.
inline std::unique_ptr<NoteStore> OpenStoreOrNull(const QString &path, QString *error,
                                                  const NoteStore::OpenOptions &options = {})
{
    Result<std::unique_ptr<NoteStore>> opened = NoteStore::OpenStore(path, options);
    if (!opened) {
        *error = QStringLiteral("[%1] %2").arg(int(opened.error().kind)).arg(opened.error().detail);
        return nullptr;
    }
    return std::move(*opened);
}

// The note's text into text (nullopt when there is none); false when the store refused.
inline bool ReadText(const NoteStore &store, const QString &key, std::optional<QString> &text)
{
    Result<std::optional<QString>> read = store.readNoteText(key);
    if (read)
        text = *read;
    return read.ok();
}

inline bool ListRows(const NoteStore &store, std::vector<NoteRow> &rows)
{
    Result<std::vector<NoteRow>> listed = test::ListNoteRows(store);
    if (listed)
        rows = std::move(*listed);
    return listed.ok();
}

} // namespace tavrin::test
