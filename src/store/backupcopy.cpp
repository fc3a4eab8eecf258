/*
 * Copies a live store into a hidden part file beside the target and renames it to the target only
 * once it has been checked and synced. writeCopy runs the whole chain: makePart, prepareTarget,
 * the stepped backup, then finishCopy, which uses checkCopy. A caller with its own connection uses
 * the same pieces in that order; finishCopy removes the part when it fails, but a caller that
 * gives up earlier must call dropPart itself.
 */
#include "backupcopy.h"

#include "enginebackup.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tavrin::backups {

namespace {

using Kind = Error::Kind;

const char CountSql[] = "SELECT count(*) FROM allfiles";
const char DataVersionSql[] = "PRAGMA data_version";
const char IntegritySql[] = "PRAGMA integrity_check";
// The copy is written once and synced by us at the end: a journal would only double its writes.
const char FastTargetSql[] = "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF";

std::optional<qint64> single(const Connection &db, const char *sql)
{
    Statement s(db, sql);
    if (!s.next())
        return std::nullopt;
    return s.integer(0);
}

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

Error::Refusal refusalOfErrno(int code)
{
    return code == ENOSPC || code == EDQUOT ? Error::Refusal::DiskFull : Error::Refusal::DiskError;
}

} // namespace

Result<qint64> checkCopy(const QString &path)
{
    Result<ReadConnection> db = ReadConnection::open({ path, {} }, Kind::BackupCheckFailed, 1000);
    if (!db)
        return db.error();
    Statement check(*db, IntegritySql);
    QStringList found;
    while (check.next())
        found << check.text(0);
    if (check.failed())
        found << check.errorText();
    // integrity_check answers a sound file with the single row ok and a damaged one with a row per
    // problem. The whole list is compared, so no rows at all, or an engine error added after ok,
    // fails too.
    if (found != QStringList { QStringLiteral("ok") })
        return Error(Kind::BackupCheckFailed, path, found.join(u'\n'), Error::Refusal::Damaged);
    const std::optional<qint64> notes = single(*db, CountSql);
    if (!notes)
        return db->error(Kind::BackupCheckFailed, path);
    return *notes;
}

qint64 noteCount(const QString &path)
{
    Result<ReadConnection> db = ReadConnection::open({ path, {} }, Kind::BackupCheckFailed, 1000);
    if (!db)
        return -1;
    return single(*db, CountSql).value_or(-1);
}

Result<QString> makePart(const QString &target)
{
    // For /b/a.mdb this is /b/.a.mdb.part. Being in the same folder keeps the later rename within
    // one file system, where it is a single step.
    const QString part = QFileInfo(target).absolutePath() + QStringLiteral("/.")
        + QFileInfo(target).fileName() + QStringLiteral(".part");
    const QByteArray partName = QFile::encodeName(part);
    // What an interrupted copy left; a link there is removed, never followed.
    ::unlink(partName.constData());
    // O_EXCL makes the open fail if anything took the name since the unlink, so the part starts as
    // a new, empty file. The descriptor only creates it.
    const int fd
        = ::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        return Error(Kind::BackupFailed, part, systemText(code), refusalOfErrno(code));
    }
    ::close(fd);
    return part;
}

void dropPart(const QString &part)
{
    // Unlinking works on an open file too, which writeCopy relies on when it fails with its
    // connections still open. Either file may be absent, so the results are ignored.
    const QByteArray partName = QFile::encodeName(part);
    ::unlink(partName.constData());
    ::unlink((partName + "-journal").constData());
}

Result<> prepareTarget(const Connection &copy, const QString &target)
{
    // With no journal a broken write cannot be rolled back, so after a failure the part can only
    // be thrown away.
    if (!copy.execute(FastTargetSql))
        return copy.error(Kind::BackupFailed, target);
    return {};
}

Result<qint64> finishCopy(const QString &part, const QString &target,
                          std::optional<qint64> sourceNotes)
{
    const auto failed = [&](Error why) {
        dropPart(part);
        return why;
    };
    const QByteArray partName = QFile::encodeName(part);
    Result<qint64> checked = checkCopy(part);
    if (!checked)
        return failed(checked.error().withPath(target));
    if (sourceNotes && *checked != *sourceNotes)
        return failed(Error(
            Kind::BackupCheckFailed, target,
            QStringLiteral("%1 notes in the copy, %2 in the store").arg(*checked).arg(*sourceNotes),
            Error::Refusal::Damaged));
    // Synced before it takes its name, so that a copy under that name is whole.
    const int sync = ::open(partName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // fsync covers the file's data whoever wrote it, so a read-only descriptor is enough for the
    // pages the engine left unsynced.
    const bool synced = sync >= 0 && ::fsync(sync) == 0;
    const int code = errno;
    if (sync >= 0)
        ::close(sync);
    if (!synced)
        return failed(Error(Kind::BackupFailed, target, systemText(code), refusalOfErrno(code)));
    if (::rename(partName.constData(), QFile::encodeName(target).constData()) != 0) {
        const int renameCode = errno;
        return failed(
            Error(Kind::BackupFailed, target, systemText(renameCode), refusalOfErrno(renameCode)));
    }
    // The new name is an entry in the folder, which syncing the file does not cover. The copy is
    // complete by now, so a failure here is not reported.
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return *checked;
}

Result<qint64> writeCopy(const StoreAddress &store, const QString &target,
                         const std::function<bool()> &pause)
{
    const Result<QString> part = makePart(target);
    if (!part)
        return part.error();
    const auto failed = [&](Error why) {
        dropPart(*part);
        return why;
    };

    std::optional<qint64> sourceNotes;
    bool unchanged = false;
    {
        Result<ReadConnection> source = ReadConnection::open(store, Kind::BackupFailed, 1000);
        if (!source)
            return failed(source.error());
        Result<FileConnection> copy = FileConnection::open(*part, Kind::BackupFailed);
        if (!copy)
            return failed(copy.error());
        if (const Result<> r = prepareTarget(*copy, target); !r)
            return failed(r.error());

        std::optional<qint64> version;
        // Declared after both connections, so it is destroyed before them.
        OnlineBackup backup(*copy, *source);
        for (;;) {
            // data_version changes when another connection commits. Read before each step, it ends
            // up holding the value from just before the last one.
            version = single(*source, DataVersionSql);
            const OnlineBackup::Step step = backup.step(PagesPerStep);
            if (step == OnlineBackup::Step::Done)
                break;
            if (step == OnlineBackup::Step::Failed)
                return failed(backup.error(Kind::BackupFailed, target));
            if (!pause())
                return failed(Error(Kind::BackupFailed, target, QStringLiteral("stopped")));
        }
        // Compared unless another connection wrote since the last step: the copy is the source
        // as that step saw it.
        sourceNotes = single(*source, CountSql);
        if (!sourceNotes)
            return failed(source->error(Kind::BackupFailed, store.path));
        // The count lies between the two version reads, so equal versions mean no other connection
        // committed from the last step to the count. If 5 became 6, a save came between and the
        // counts may rightly differ, so the comparison is dropped. version is tested first because
        // two failed reads would otherwise compare equal.
        unchanged = version && single(*source, DataVersionSql) == version;
    }
    return finishCopy(*part, target, unchanged ? sourceNotes : std::nullopt);
}

} // namespace tavrin::backups
