#include "sqlitehandle.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>

#include <sqlite3.h>

namespace tavrin {

sqlite3 *sqliteHandle(const QString &connectionName)
{
    const QVariant v = QSqlDatabase::database(connectionName, false).driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(v.constData());
}

Error::Refusal refusalOf(int code)
{
    using R = Error::Refusal;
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
    default:
        return R::Other;
    }
}

Error::Refusal refusalOf(const QSqlError &error)
{
    bool isCode = false;
    const int code = error.nativeErrorCode().toInt(&isCode);
    if (!isCode)
        return error.isValid() ? Error::Refusal::Other : Error::Refusal::None;
    return refusalOf(code);
}

SqliteStatement::SqliteStatement(sqlite3 *db, const QString &sql)
    : m_db(db)
{
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &m_stmt, nullptr) != SQLITE_OK)
        m_stmt = nullptr;
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

QString SqliteStatement::errorText() const
{
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

} // namespace tavrin
