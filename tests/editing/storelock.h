#pragma once
// A lock on the store taken from a second connection in this process, so that the store's own
// connection meets a store that refuses writes, or reads too.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace tavrin::test {

// A second connection to the same file holding a lock, as another program would:
// IMMEDIATE keeps writers out, EXCLUSIVE readers too.
class StoreLock
{
public:
    StoreLock(const QString &path, const QString &mode)
        : m_name(QStringLiteral("lock-") + QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        if (!db.open()) {
            error = db.lastError().text();
            return;
        }
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("BEGIN ") + mode))
            error = q.lastError().text();
        else
            held = true;
    }
    ~StoreLock() { release(); }

    void release()
    {
        if (m_name.isEmpty())
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (held)
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
        m_name.clear();
        held = false;
    }

    bool held = false;
    QString error;

private:
    QString m_name;
};

} // namespace tavrin::test
