#include "schema.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace tavrin {

namespace {

// UTF-16 storage: the list read then hands the engine's text to QString without conversion.
constexpr auto Schema = uR"(PRAGMA encoding = 'UTF-16le';
CREATE TABLE allfiles (
  f_filename TEXT    NOT NULL,
  f_title    TEXT    NOT NULL DEFAULT '',
  f_more     TEXT    NOT NULL DEFAULT '',
  f_istop    INTEGER NOT NULL DEFAULT 0,
  f_tag      TEXT    NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX allfiles_key  ON allfiles (f_filename);
CREATE INDEX        allfiles_list ON allfiles (f_istop DESC, f_filename DESC, f_title);
)";

} // namespace

QString schemaSql()
{
    return QString::fromUtf16(Schema);
}

Result<> createEmptyStore(const QString &path)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return {};
    return writeSchema(path);
}

Result<> writeSchema(const QString &path)
{
    const QString name = QStringLiteral("tavrin-create-") + QUuid::createUuid().toString();
    Result<> result;
    auto fail
        = [&](const QString &why) { result = Error(Error::Kind::StoreUncreatable, path, why); };
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            fail(db.lastError().text());
        } else {
            QSqlQuery q(db);
            for (const QString &statement : schemaSql().split(u';', Qt::SkipEmptyParts)) {
                if (statement.trimmed().isEmpty())
                    continue;
                if (!q.exec(statement)) {
                    fail(q.lastError().text());
                    break;
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

} // namespace tavrin
