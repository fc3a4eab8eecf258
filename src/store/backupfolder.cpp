/*
 * Works out where a store's backups live, makes that folder, lists the dated copies in it and
 * picks those past keeping. The file name carries each copy's date and order: dailyStamp and
 * handStamp write the stem, listCopies parses it back and toRemove sorts by it, so the formats,
 * the pattern and the sort must change together. toRemove only returns its choice; nothing here
 * deletes a copy.
 */
#include "backupfolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::backups {

namespace {

// These count days, weeks and months that hold a copy, not calendar spans, so gaps use up no
// place: with one copy a month, the newest twelve stay.
constexpr int DailyKept = 7;
constexpr int WeeklyKept = 4;
constexpr int MonthlyKept = 12;

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// One folder level, made 0700 when missing, never followed when it is a link.
Result<> ensureLevel(const QString &folder, bool own)
{
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return Error(Error::Kind::BackupFolderUnusable, folder, systemText(errno));
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        // With O_DIRECTORY and O_NOFOLLOW together a link may give ENOTDIR instead of ELOOP, so
        // the name is looked at as well.
        return Error(Error::Kind::BackupFolderUnusable, folder,
                     code == ELOOP || QFileInfo(folder).isSymLink()
                         ? QStringLiteral("a symbolic link, not a folder")
                         : systemText(code));
    }
    // The checks and the mode change go through the descriptor, so they meet the folder that was
    // opened even if its name is swapped meanwhile.
    struct stat info = {};
    QString why;
    if (::fstat(fd, &info) != 0)
        why = systemText(errno);
    else if (own && info.st_uid != ::geteuid())
        why = QStringLiteral("owned by another user");
    else if (own && (info.st_mode & 07777) != S_IRWXU && ::fchmod(fd, S_IRWXU) != 0)
        why = systemText(errno);
    ::close(fd);
    if (!why.isEmpty())
        return Error(Error::Kind::BackupFolderUnusable, folder, why);
    return {};
}

} // namespace

QString folderName(const QString &storePath)
{
    const QFileInfo info(storePath);
    // Links are resolved, so one store reached by two paths gets one folder. A store that does not
    // exist has no canonical path and is named by its absolute one.
    QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        canonical = info.absoluteFilePath();
    const QByteArray hash
        = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QFileInfo(canonical).fileName() + u'-' + QString::fromLatin1(hash.left(12));
}

QString folderFor(const QString &storePath)
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG rule: a relative path is to be ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/tavrin/backups/") + folderName(storePath);
}

Result<QString> ensureFolder(const QString &folder)
{
    // The data folder itself may be anyone's; tavrin, backups and the store's own are ours.
    const QString backupsFolder = QFileInfo(folder).absolutePath();
    const QString tavrinFolder = QFileInfo(backupsFolder).absolutePath();
    if (!QDir().mkpath(QFileInfo(tavrinFolder).absolutePath()))
        return Error(Error::Kind::BackupFolderUnusable, folder,
                     QStringLiteral("cannot make ") + QFileInfo(tavrinFolder).absolutePath());
    for (const QString &level : { tavrinFolder, backupsFolder, folder }) {
        // tavrin must be a real folder, but its owner and mode are left alone; the two levels
        // inside it must be the user's and are brought to 0700. The outermost comes first, as
        // mkdir makes one level at a time.
        if (const Result<> r = ensureLevel(level, level != tavrinFolder); !r)
            return r.error();
    }
    return folder;
}

std::vector<Copy> listCopies(const QString &folder)
{
    static const QRegularExpression name(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(-\\d{6})?\\.mdb$"));
    std::vector<Copy> copies;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo &file : files) {
        const QRegularExpressionMatch m = name.match(file.fileName());
        if (!m.hasMatch())
            continue;
        const QDate date = QDate::fromString(m.captured(1), Qt::ISODate);
        if (!date.isValid())
            continue;
        copies.push_back({ file.absoluteFilePath(), date, file.completeBaseName(), file.size() });
    }
    // The fields are zero-padded and run from year to second, so text order is time order. Within
    // a day the bare daily stamp, a prefix of the timed ones, counts as the oldest.
    std::sort(copies.begin(), copies.end(),
              [](const Copy &a, const Copy &b) { return a.stamp > b.stamp; });
    return copies;
}

QString dailyStamp(const QDate &day)
{
    return day.toString(Qt::ISODate);
}

QString handStamp(const QDateTime &now)
{
    return now.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
}

std::vector<Copy> toRemove(const std::vector<Copy> &copies)
{
    std::vector<Copy> sorted = copies;
    std::sort(sorted.begin(), sorted.end(),
              [](const Copy &a, const Copy &b) { return a.stamp > b.stamp; });

    std::set<QString> kept;
    std::set<QDate> days;
    std::set<qint64> weeks;
    std::set<qint64> months;
    for (const Copy &c : sorted) {
        // Newest first, so the first copy met in a bucket is its newest.
        if (days.contains(c.date) || int(days.size()) < DailyKept) {
            // A day already counted keeps all its copies, while a week or month keeps only its
            // newest.
            days.insert(c.date);
            kept.insert(c.stamp);
        }
        int weekYear = 0;
        const qint64 week = qint64(c.date.weekNumber(&weekYear)) + qint64(weekYear) * 100;
        // A copy kept for its day also uses up its week, so the rules overlap. With daily copies
        // up to a Wednesday, the seven days cover two weeks and this adds only the Sundays of the
        // two before.
        if (!weeks.contains(week) && int(weeks.size()) < WeeklyKept) {
            weeks.insert(week);
            kept.insert(c.stamp);
        }
        const qint64 month = qint64(c.date.year()) * 100 + c.date.month();
        if (!months.contains(month) && int(months.size()) < MonthlyKept) {
            months.insert(month);
            kept.insert(c.stamp);
        }
    }
    std::vector<Copy> gone;
    for (const Copy &c : sorted) {
        if (!kept.contains(c.stamp))
            gone.push_back(c);
    }
    return gone;
}

} // namespace tavrin::backups
