#include "schema.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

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
    const QByteArray file = QFile::encodeName(path);
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(file.constData(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, schemaSql().toUtf8().constData(), nullptr, nullptr, nullptr);
    Result<> result;
    if (rc != SQLITE_OK)
        result = Error(Error::Kind::StoreUncreatable, path,
                       db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString());
    sqlite3_close(db);
    return result;
}

} // namespace tavrin
