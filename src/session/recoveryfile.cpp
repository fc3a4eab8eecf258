/*
 * Works out where one store's recovery file lives and carries out the disk steps on it: making a
 * new journal, putting it in place, reading it back, removing it and moving it aside. write() is
 * make() followed by put() with the descriptor closed; a caller that goes on appending uses the
 * two itself and keeps the descriptor put() returns. The object holds just the path, so each call
 * looks at the disk afresh. Failed system calls in the writing steps become errors through
 * unwritable(), while read() builds its own kind.
 */
#include "recoveryfile.h"

#include "fileio/filewrite.h"
#include "fileio/writeall.h"
#include "statefolder.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

// The default argument is evaluated at the call, so no call that may change errno can come between
// the failure and this.
QString systemText(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray nameOf(const QString &path)
{
    return QFile::encodeName(path);
}

// The rename is only durable once the folder's entry is on disk too.
bool syncFolderOf(const QString &path)
{
    const int fd = ::open(nameOf(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

Result<RecoveryFile> RecoveryFile::forStore(const QString &storePath)
{
    const Result<QString> folder = stateFolder::ensure();
    if (!folder)
        return folder.error();
    return RecoveryFile(*folder + u'/' + stateFolder::storeTag(storePath)
                        + QStringLiteral(".recovery"));
}

Error RecoveryFile::unwritable(int code) const
{
    // A code outside the list keeps the refusal the Error was built with, and then the system's
    // text alone tells the cause.
    Error e(Error::Kind::RecoveryUnwritable, m_path, systemText(code));
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        e.refusal = Error::Refusal::DiskFull;
        break;
    case EFBIG:
        e.refusal = Error::Refusal::TooLarge;
        break;
    case ENOMEM:
        e.refusal = Error::Refusal::NoMemory;
        break;
    case EIO:
        e.refusal = Error::Refusal::DiskError;
        break;
    case EROFS:
    case EACCES:
    case EPERM:
        e.refusal = Error::Refusal::ReadOnly;
        break;
    default:
        break;
    }
    return e;
}

bool RecoveryFile::exists() const
{
    // lstat looks at the name itself, so a link whose target is gone still counts. A failure for
    // another reason than a missing file also gives false.
    struct stat info = {};
    return ::lstat(nameOf(m_path).constData(), &info) == 0;
}

Result<> RecoveryFile::write(const RecoveredText &copy) const
{
    const Result<Made> made = make(copy);
    if (!made)
        return made.error();
    const Result<int> fd = put(*made, true);
    if (!fd)
        return fd.error();
    ::close(*fd);
    return {};
}

int RecoveryFile::Made::fd() const
{
    return file ? file->fd() : -1;
}

Result<RecoveryFile::Made> RecoveryFile::make(const RecoveredText &base) const
{
    const QByteArray data = journal::start(base);
    // Made in the recovery file's own folder, because a rename cannot cross file systems.
    Made made { std::make_shared<fileio::PendingFile>(
        nameOf(QFileInfo(m_path).absolutePath()).constData()) };
    if (made.fd() < 0)
        return unwritable(made.file->error());
    if (!WriteAll(made.fd(), data.constData(), std::size_t(data.size())))
        return unwritable(errno);
    return made;
}

Result<int> RecoveryFile::put(const Made &made, bool durable) const
{
    // Its descriptor goes with it.
    const int fd = ::fcntl(made.fd(), F_DUPFD_CLOEXEC, 0);
    // Duplicated before the naming, so a failure here leaves the old file untouched. Both
    // descriptors share one file offset, so appending goes on after the last byte written.
    if (fd < 0)
        return unwritable(errno);
    // Whatever is at the file's place is replaced, a link too, never followed.
    const fileio::WriteResult named = made.file->name(
        nameOf(QFileInfo(m_path).fileName()).constData(), fileio::Target::replace(), durable);
    if (!named.ok()) {
        ::close(fd);
        return unwritable(named.error);
    }
    return fd;
}

bool RecoveryFile::syncFolder() const
{
    return syncFolderOf(m_path);
}

Result<std::optional<RecoveredText>> RecoveryFile::read() const
{
    const auto unreadable = [this](const QString &why) {
        return Error(Error::Kind::RecoveryUnreadable, m_path, why);
    };
    // O_NOFOLLOW makes a link fail with ELOOP. ENOENT alone means there is no copy; other failures
    // are errors, so a copy that is there but cannot be opened is not taken for none.
    const int fd = ::open(nameOf(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<RecoveredText>();
        return unreadable(errno == ELOOP ? QStringLiteral("a symbolic link, not a recovery copy")
                                         : systemText());
    }
    QFile file;
    struct stat info = {};
    // Asked of the open descriptor, not the path, so the file checked is the one read. A directory
    // opens read-only without complaint and is turned away here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return unreadable(QStringLiteral("not a plain file"));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return unreadable(file.errorString());
    const QByteArray data = file.readAll();
    // readAll gives back what it had when an error struck, so this comes before the replay;
    // otherwise a failed read would pass for a damaged journal.
    if (file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());
    std::optional<journal::Replayed> replayed = journal::read(data);
    if (!replayed)
        return unreadable(QStringLiteral("cut short, damaged, or written by another version"));
    // A torn last record is no failure: the text as of the last whole record is still returned.
    if (replayed->droppedTail > 0)
        qInfo("recovery journal: a last change cut off while it was written (%lld bytes) left out",
              qlonglong(replayed->droppedTail));
    return std::optional<RecoveredText>(std::move(replayed->text));
}

Result<> RecoveryFile::remove(bool syncFolder) const
{
    // A file already gone counts as removed. For a link, the link goes and its target stays.
    if (::unlink(nameOf(m_path).constData()) != 0) {
        if (errno == ENOENT)
            return {};
        return unwritable(errno);
    }
    if (syncFolder)
        syncFolderOf(m_path);
    return {};
}

Result<QString> RecoveryFile::setAside() const
{
    const QFileInfo copy(m_path);
    const QString stem = copy.absolutePath() + u'/' + copy.completeBaseName()
        + QDateTime::currentDateTime().toString(QStringLiteral("'-unreadable-'yyyyMMdd-hhmmss"));
    // With m_path ending in "ab.recovery", the first name tried is "ab-unreadable-" plus the time
    // and ".recovery"; if taken, the same with "-1" before the suffix, and so on to "-99".
    for (int n = 0; n < 100; ++n) {
        const QString aside
            = stem + (n == 0 ? QString() : u'-' + QString::number(n)) + QStringLiteral(".recovery");
        // Never over another one kept aside.
        const QByteArray from = nameOf(m_path);
        const QByteArray to = nameOf(aside);
        int moved
            = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        // A file system without that flag.
        struct stat taken = {};
        // lstat does the flag's work here: a name already taken becomes EEXIST, so the loop goes
        // on to the next number as it does after renameat2's own refusal.
        if (moved != 0 && errno == EINVAL && ::lstat(to.constData(), &taken) != 0)
            moved = ::rename(from.constData(), to.constData());
        else if (moved != 0 && errno == EINVAL)
            errno = EEXIST;
        if (moved == 0) {
            syncFolderOf(m_path);
            return aside;
        }
        // Another number would not help against other errors. If all hundred names are taken,
        // errno is still EEXIST below.
        if (errno != EEXIST)
            break;
    }
    return unwritable(errno);
}

} // namespace tavrin
