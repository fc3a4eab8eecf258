#include "moddata.h"

#include "notekey.h"
#include "quoting.h"
#include "textops/modstr.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>

#include <sqlite3.h>

namespace tavrin {

namespace {

const auto ListSql = QStringLiteral(
    "SELECT f_filename, f_title FROM allfiles ORDER BY f_istop DESC, f_filename DESC");
const auto ReadSql = QStringLiteral("SELECT f_more FROM allfiles WHERE f_filename = ?");
const auto ExistsSql = QStringLiteral("SELECT 1 FROM allfiles WHERE f_filename = ? LIMIT 1");
const auto InsertSql = QStringLiteral(
    "INSERT INTO allfiles (f_filename, f_title, f_more, f_istop, f_tag) VALUES (?, ?, ?, 0, '')");
const auto UpdateSql
    = QStringLiteral("UPDATE allfiles SET f_title = ?, f_more = ? WHERE f_filename = ?");
const auto DeleteSql = QStringLiteral("DELETE FROM allfiles WHERE f_filename = ?");
const auto DeleteAllSql = QStringLiteral("DELETE FROM allfiles");

const QStringList RequiredColumns { QStringLiteral("f_filename"), QStringLiteral("f_title"),
                                    QStringLiteral("f_more"), QStringLiteral("f_istop"),
                                    QStringLiteral("f_tag") };

// Qt binds a null QString as SQL NULL; the store never holds one.
QString NonNull(const QString &s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

// The title of text as the store holds it: the title rule applied to the quoted text, with the
// doubled apostrophes made single again. Counted without building the quoted copy.
QString StoredTitle(const QString &text)
{
    const qsizetype cr = text.indexOf(u'\r');
    if (cr < 0)
        return text;
    const qsizetype quotedPos = cr + QStringView(text).left(cr).count(u'\'') + 1;
    return quotedPos >= 3 ? text.left(cr) : text;
}

sqlite3 *Handle(const QSqlDatabase &db)
{
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(v.constData());
}

// Another program holds a lock on the store beyond the busy wait.
bool Busy(const QSqlError &error)
{
    return (error.nativeErrorCode().toInt() & 0xff) == SQLITE_BUSY;
}

} // namespace

QString NoteTitle(const QString &text)
{
    return modStr::FirstLineOf(text);
}

ModData::ModData(QString path, QString connection)
    : m_path(std::move(path))
    , m_connection(std::move(connection))
{ }

ModData::~ModData()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

std::unique_ptr<ModData> ModData::OpenStore(const QString &path, QString *error)
{
    return OpenStore(path, error, OpenOptions {});
}

std::unique_ptr<ModData> ModData::OpenStore(const QString &path, QString *error,
                                            const OpenOptions &options)
{
    const QFileInfo info(path);
    const QString file = info.fileName();
    const QString folder = QDir::toNativeSeparators(info.absolutePath());
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return std::unique_ptr<ModData>();
    };

    if (!info.exists())
        return fail(QStringLiteral("在文件夹 %2 中找不到数据库文件 %1。").arg(file, folder));
    if (!info.isFile())
        return fail(QStringLiteral("文件夹 %2 中的 %1 不是文件。").arg(file, folder));

    const QString connection = QStringLiteral("tavrin-") + QUuid::createUuid().toString();
    std::unique_ptr<ModData> store(new ModData(info.absoluteFilePath(), connection));

    // mode=rw: the engine refuses a missing file instead of creating it.
    QString uri = QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)
        + QStringLiteral("?mode=rw");
    if (!options.vfs.isEmpty())
        uri += QStringLiteral("&vfs=") + QString::fromLatin1(QUrl::toPercentEncoding(options.vfs));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeoutMs));
        db.setDatabaseName(uri);
        if (!db.open())
            return fail(QStringLiteral("无法打开文件夹 %2 中的数据库 %1：%3")
                            .arg(file, folder, db.lastError().text()));

        QSqlQuery q(db);
        // A file that is not a database opens fine and fails at its first read.
        if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                   "name = 'allfiles'"))) {
            // An exclusive lock keeps out even this read.
            if (Busy(q.lastError()))
                return fail(QStringLiteral("文件夹 %2 中的数据库 %1 正被其他程序占用：%3")
                                .arg(file, folder, q.lastError().text()));
            return fail(QStringLiteral("文件夹 %2 中的 %1 不是可用的 SQLite 数据库：%3")
                            .arg(file, folder, q.lastError().text()));
        }
        if (!q.next())
            return fail(
                QStringLiteral("文件夹 %2 中的数据库 %1 没有 allfiles 表。").arg(file, folder));
        q.finish();

        if (!q.exec(QStringLiteral("PRAGMA table_info(allfiles)")))
            return fail(QStringLiteral("无法读取文件夹 %2 中数据库 %1 的 allfiles 表：%3")
                            .arg(file, folder, q.lastError().text()));
        QStringList missing = RequiredColumns;
        while (q.next())
            missing.removeAll(q.value(1).toString().toLower());
        q.finish();
        if (!missing.isEmpty())
            return fail(QStringLiteral("文件夹 %2 中数据库 %1 的 allfiles 表缺少列：%3。")
                            .arg(file, folder, missing.join(QStringLiteral(", "))));

        // A save that returned is on disk.
        if (!q.exec(QStringLiteral("PRAGMA synchronous = FULL")))
            return fail(QStringLiteral("无法设置文件夹 %2 中的数据库 %1：%3")
                            .arg(file, folder, q.lastError().text()));
        q.finish();

        // Another writer holding the store beyond the busy wait shows here, before any save.
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return fail(QStringLiteral("文件夹 %2 中的数据库 %1 正被其他程序占用：%3")
                            .arg(file, folder, q.lastError().text()));
        q.finish();
        if (!q.exec(QStringLiteral("ROLLBACK")))
            return fail(QStringLiteral("文件夹 %2 中的数据库 %1 无法使用：%3")
                            .arg(file, folder, q.lastError().text()));
    }
    return store;
}

Status ModData::exec(const QString &sql, std::initializer_list<QString> values,
                     int *rowsChanged) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.prepare(sql))
        return Status::failure(q.lastError().text());
    for (const QString &v : values)
        q.addBindValue(NonNull(v));
    if (!q.exec())
        return Status::failure(q.lastError().text());
    if (rowsChanged)
        *rowsChanged = q.numRowsAffected();
    return Status::success();
}

Status ModData::ListNotes(NoteRows &rows, const NoteRows *sizeHint) const
{
    // Straight through the engine: Qt SQL's per-value cost is most of a 100,000-row reload.
    sqlite3 *db = Handle(QSqlDatabase::database(m_connection, false));
    if (!db)
        return Status::failure(QStringLiteral("数据库连接不可用。"));
    sqlite3_stmt *stmt = nullptr;
    const QByteArray sql = ListSql.toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return Status::failure(QString::fromUtf8(sqlite3_errmsg(db)));
    NoteRows out;
    if (sizeHint)
        out.reserve(sizeHint->size() + sizeHint->size() / 16,
                    sizeHint->bytes() + sizeHint->bytes() / 16);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const void *key = sqlite3_column_text16(stmt, 0);
        const int keyBytes = sqlite3_column_bytes16(stmt, 0);
        const void *title = sqlite3_column_text16(stmt, 1);
        const int titleBytes = sqlite3_column_bytes16(stmt, 1);
        out.append(QStringView(static_cast<const QChar *>(key), key ? keyBytes / 2 : 0),
                   QStringView(static_cast<const QChar *>(title), title ? titleBytes / 2 : 0));
    }
    const QString why = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        return Status::failure(why);
    rows = std::move(out);
    return Status::success();
}

Status ModData::ListNotes(std::vector<NoteRow> &rows) const
{
    NoteRows compact;
    if (const Status s = ListNotes(compact); !s)
        return s;
    std::vector<NoteRow> out;
    out.reserve(size_t(compact.size()));
    for (qsizetype i = 0; i < compact.size(); ++i)
        out.push_back({ compact.key(i), compact.title(i) });
    rows = std::move(out);
    return Status::success();
}

Status ModData::ReadNoteText(const QString &key, std::optional<QString> &text) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(ReadSql))
        return Status::failure(q.lastError().text());
    q.addBindValue(NonNull(key));
    if (!q.exec())
        return Status::failure(q.lastError().text());
    if (q.next()) {
        text = NonNull(q.value(0).toString());
    } else {
        if (q.lastError().isValid())
            return Status::failure(q.lastError().text());
        text.reset();
    }
    return Status::success();
}

Status ModData::KeyExists(const QString &key, bool &exists) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(ExistsSql))
        return Status::failure(q.lastError().text());
    q.addBindValue(NonNull(key));
    if (!q.exec())
        return Status::failure(q.lastError().text());
    exists = q.next();
    if (!exists && q.lastError().isValid())
        return Status::failure(q.lastError().text());
    return Status::success();
}

Status ModData::InsertNote(const QString &key, const QString &text, QString *storedTitle)
{
    const QString title = StoredTitle(text);
    Status s = exec(InsertSql, { key, title, text });
    if (s && storedTitle)
        *storedTitle = title;
    return s;
}

Status ModData::UpdateNote(const QString &key, const QString &text, QString *storedTitle,
                           int *rowsChanged)
{
    const QString title = StoredTitle(text);
    Status s = exec(UpdateSql, { title, text, key }, rowsChanged);
    if (s && storedTitle)
        *storedTitle = title;
    return s;
}

Status ModData::InsertRow(const QString &key, const QString &title, const QString &text)
{
    return exec(InsertSql, { key, title, text });
}

Status ModData::DeleteNote(const QString &key)
{
    return exec(DeleteSql, { key });
}

Status ModData::DeleteAll()
{
    return exec(DeleteAllSql, {});
}

Status ModData::NewClockKey(const QDateTime &now, QString &key) const
{
    // Two notes first saved in the same second must not share a key: later updates and
    // deletes of one would hit both.
    QDateTime t = now;
    for (int tries = 0; tries < 100000; ++tries, t = t.addSecs(1)) {
        const QString candidate = NoteKey(t);
        bool taken = false;
        if (Status s = KeyExists(candidate, taken); !s)
            return s;
        if (!taken) {
            key = candidate;
            return Status::success();
        }
    }
    return Status::failure(QStringLiteral("找不到可用的新文档名。"));
}

} // namespace tavrin
