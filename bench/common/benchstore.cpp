#include "benchstore.h"

#include "store/backupfolder.h"
#include "store/notestore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace tavrin::bench {

QString CacheFolder()
{
    QString folder = qEnvironmentVariable("TAVRIN_BENCH_DATA");
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-data");
    folder = QDir::cleanPath(folder);
    if (!QDir().mkpath(folder))
        Fail(QStringLiteral("cannot make ") + folder);
    return folder;
}

namespace {

// Names a store by everything that shapes it, including a sample of the generator's own output,
// so a changed generator never reuses an old file.
QString CacheName(const StorePlan &plan)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(NoteText(plan.seed, 400).toUtf8());
    hash.addData(GeneratedKey(plan.notes, plan.notes / 2).toUtf8());
    QString big;
    for (qsizetype b : plan.bigNotes)
        big += QStringLiteral("-b%1").arg(b);
    for (qsizetype o : plan.oneLineNotes)
        big += QStringLiteral("-o%1").arg(o);
    return QStringLiteral("store-n%1-s%2-l%3x%4%5-%6.mdb")
        .arg(plan.notes)
        .arg(plan.seed)
        .arg(plan.longNotes)
        .arg(plan.longChars)
        .arg(big, QString::fromLatin1(hash.result().toHex().left(8)));
}

} // namespace

namespace {
void QuietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("does not support propagateSizeHints"))
        || message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    QTextStream(stderr) << qFormatLogMessage(type, context, message) << '\n';
}
} // namespace

void QuietPlatformMessages()
{
    qInstallMessageHandler(QuietHandler);
}

void Fail(const QString &what)
{
    QTextStream(stderr) << "benchmark set-up failed: " << what << '\n';
    std::fflush(stderr);
    std::abort();
}

QString CachedStore(const StorePlan &plan)
{
    const QString folder = CacheFolder();
    const QString path = QDir(folder).absoluteFilePath(CacheName(plan));
    if (QFile::exists(path))
        return path;
    // Programs run side by side may make the same store at once: each writes its own file, and
    // the first to finish names it.
    const QString part = path + QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
    QFile::remove(part);
    if (const auto s = GenerateStore(part, plan); !s)
        Fail(s.error().detail);
    if (!QFile::rename(part, path)) {
        QFile::remove(part);
        if (!QFile::exists(path))
            Fail(QStringLiteral("cannot rename ") + part);
    }
    return path;
}

StoreCopy::StoreCopy(const StorePlan &plan)
    : m_dir(QDir(CacheFolder()).absoluteFilePath(QStringLiteral("copy-XXXXXX")))
{
    // Beside the cache, on the same disk: a temporary folder in memory would make fsync free.
    if (!m_dir.isValid())
        Fail(m_dir.errorString());
    if (!QFile::copy(CachedStore(plan), path()))
        Fail(QStringLiteral("cannot copy the store to ") + path());
    QFile(path()).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // On the disk before anything is timed: otherwise the first write's sync flushes the whole
    // copy, and it falls to whichever step happens to write first.
    const int fd = ::open(QFile::encodeName(path()).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::fdatasync(fd) != 0)
        Fail(QStringLiteral("cannot sync ") + path());
    ::close(fd);
    // Today's daily copy taken as made: a window on the copy would otherwise start one five
    // seconds after its first paint, beside whatever is being timed, once for every copy.
    const Result<QString> backups = backups::ensureFolder(backups::folderFor(path()));
    QFile made(backups ? *backups + u'/' + backups::dailyStamp(QDate::currentDate())
                       + QStringLiteral(".mdb")
                       : QString());
    if (!backups || !made.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("cannot mark today's copy as made for ") + path());
}

StoreCopy::~StoreCopy()
{
    QDir(backups::folderFor(path())).removeRecursively();
}

sqlite3 *RawHandle(const NoteStore &store)
{
    sqlite3 *db = store.engineHandle();
    if (!db)
        Fail(QStringLiteral("no sqlite3 handle"));
    return db;
}

qint64 FloorListRead(sqlite3 *db)
{
    static const char sql[]
        = "SELECT f_filename, f_title FROM allfiles ORDER BY f_istop DESC, f_filename DESC";
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, sizeof sql - 1, &stmt, nullptr) != SQLITE_OK)
        Fail(QString::fromUtf8(sqlite3_errmsg(db)));
    qint64 bytes = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const void *key = sqlite3_column_text16(stmt, 0);
        bytes += sqlite3_column_bytes16(stmt, 0) + (key != nullptr);
        const void *title = sqlite3_column_text16(stmt, 1);
        bytes += sqlite3_column_bytes16(stmt, 1) + (title != nullptr);
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        Fail(QString::fromUtf8(sqlite3_errmsg(db)));
    return bytes;
}

void FloorUpdate(sqlite3 *db, const QString &key, const QString &title, const QString &text)
{
    static const char sql[] = "UPDATE allfiles SET f_title = ?, f_more = ? WHERE f_filename = ?";
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, sizeof sql - 1, &stmt, nullptr) != SQLITE_OK)
        Fail(QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_bind_text16(stmt, 1, title.utf16(), int(title.size() * 2), SQLITE_STATIC);
    sqlite3_bind_text16(stmt, 2, text.utf16(), int(text.size() * 2), SQLITE_STATIC);
    sqlite3_bind_text16(stmt, 3, key.utf16(), int(key.size() * 2), SQLITE_STATIC);
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE || sqlite3_changes(db) != 1)
        Fail(QStringLiteral("floor update: ") + QString::fromUtf8(sqlite3_errmsg(db)));
}

namespace {
// One row of one column from a statement with the key bound; returns what reading it gave.
qint64 StepWithKey(sqlite3 *db, const char *sql, const QString &key, bool text)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        Fail(QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_bind_text16(stmt, 1, key.utf16(), int(key.size() * 2), SQLITE_STATIC);
    const int rc = sqlite3_step(stmt);
    qint64 got = -1;
    if (rc == SQLITE_ROW) {
        if (text) {
            sqlite3_column_text16(stmt, 0);
            got = sqlite3_column_bytes16(stmt, 0);
        } else {
            got = sqlite3_column_int64(stmt, 0);
        }
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW)
        Fail(QStringLiteral("floor read: ") + QString::fromUtf8(sqlite3_errmsg(db)));
    return got;
}
} // namespace

qint64 FloorListPlace(sqlite3 *db, const QString &key)
{
    return StepWithKey(db,
                       "SELECT (SELECT count(*) FROM allfiles a WHERE a.f_istop > n.f_istop)"
                       " + (SELECT count(*) FROM allfiles a WHERE a.f_istop = n.f_istop"
                       " AND a.f_filename > n.f_filename)"
                       " FROM allfiles n WHERE n.f_filename = ?",
                       key, false);
}

qint64 FloorReadNote(sqlite3 *db, const QString &key)
{
    return StepWithKey(db, "SELECT f_more FROM allfiles WHERE f_filename = ?", key, true);
}

RunOptions RunOptions::Parse(int &argc, char **argv)
{
    RunOptions o;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--notes=")) {
            o.notes.clear();
            for (const QByteArray &n : arg.mid(8).split(','))
                o.notes.push_back(n.toInt());
        } else if (arg.startsWith("--main-notes=")) {
            o.mainNotes = arg.mid(13).toInt();
        } else if (arg.startsWith("--long-line=")) {
            o.longLine = arg.mid(12).toLongLong();
        } else if (arg == "--smoke") {
            o.smoke = true;
            o.notes = { 20, 50 };
            o.mainNotes = 50;
            o.megabyte = 20000;
            o.longLine = 20000;
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    return o;
}

void Toggle(QString &text)
{
    if (text.startsWith(u'x'))
        text.remove(0, 1);
    else
        text.prepend(u'x');
}

} // namespace tavrin::bench
