#pragma once
// A connection of the test's own to a store file, beside any the code under test holds: for
// setting up odd stores and for reading back what was written, past the store's own code.

#include <QSqlDatabase>
#include <QSqlError>
#include <QUuid>

namespace tavrin::test {

// Opens the file, runs work(QSqlDatabase &) and closes it again; false when it cannot open (with
// the reason in *error) or when work says so.
template<typename F> bool WithConnection(const QString &path, F &&work, QString *error = nullptr)
{
    const QString name = QUuid::createUuid().toString();
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open())
            ok = work(db);
        else if (error)
            *error = db.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace tavrin::test
