#include "storeclaim.h"

#include "statefolder.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

QString systemText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

enum class Outcome { Held, Elsewhere, Unusable };

// Locks the file at path, made 0600 and never through a link. A file removed by its last
// holder between the open and the lock is not the lock any more: then again.
Outcome lockAt(const QString &path, int *fd, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 10; ++attempt) {
        *fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                     S_IRUSR | S_IWUSR);
        if (*fd < 0) {
            *why = systemText();
            return Outcome::Unusable;
        }
        struct stat held = {};
        if (::fstat(*fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()
            || ((held.st_mode & 07777) != (S_IRUSR | S_IWUSR)
                && ::fchmod(*fd, S_IRUSR | S_IWUSR) != 0)) {
            *why = QStringLiteral("not a plain file of this user's");
            ::close(*fd);
            *fd = -1;
            return Outcome::Unusable;
        }
        if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            *why = systemText();
            ::close(*fd);
            *fd = -1;
            return error == EWOULDBLOCK ? Outcome::Elsewhere : Outcome::Unusable;
        }
        struct stat there = {};
        if (::lstat(name.constData(), &there) == 0 && there.st_dev == held.st_dev
            && there.st_ino == held.st_ino) {
            // For whoever looks: who holds it.
            const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
            if (::ftruncate(*fd, 0) == 0)
                (void)!::write(*fd, pid.constData(), std::size_t(pid.size()));
            return Outcome::Held;
        }
        ::close(*fd);
        *fd = -1;
    }
    *why = QStringLiteral("the lock file keeps being replaced");
    return Outcome::Unusable;
}

// The store's own lock, on the file opened for writing where it can be. Held, Elsewhere, or
// Unusable when the file cannot be opened or its file system keeps no such locks.
Outcome lockStore(const QString &storePath, int *fd)
{
    const QByteArray name = QFile::encodeName(storePath);
    // Without blocking: a FIFO at the store's name must not hold the start.
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    bool writable = true;
    *fd = ::open(name.constData(), O_RDWR | flags);
    if (*fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        writable = false;
        *fd = ::open(name.constData(), O_RDONLY | flags);
    }
    if (*fd < 0)
        return Outcome::Unusable;
    struct stat info = {};
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(StoreClaim::LockOffset);
    lock.l_len = 1;
    bool taken = false;
    int error = 0;
    if (::fstat(*fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = EINVAL;
    } else if (writable) {
        taken = ::fcntl(*fd, F_OFD_SETLK, &lock) == 0;
        error = errno;
    } else {
        // A write lock needs the file open for writing. A shared one would let a second
        // window onto the store beside the first: it is taken only while no one holds any.
        if (::fcntl(*fd, F_OFD_GETLK, &lock) != 0) {
            error = errno;
        } else if (lock.l_type != F_UNLCK) {
            error = EAGAIN;
        } else {
            lock.l_type = F_RDLCK;
            taken = ::fcntl(*fd, F_OFD_SETLK, &lock) == 0;
            error = errno;
        }
    }
    if (taken)
        return Outcome::Held;
    ::close(*fd);
    *fd = -1;
    return error == EAGAIN || error == EACCES ? Outcome::Elsewhere : Outcome::Unusable;
}

} // namespace

StoreClaim::~StoreClaim()
{
    if (m_fd >= 0) {
        // Removed while still locked, so that no one locks a file that is going.
        ::unlink(QFile::encodeName(m_path).constData());
        ::close(m_fd);
    }
    if (m_storeFd >= 0)
        ::close(m_storeFd);
}

bool StoreClaim::heldElsewhere(const QString &storePath)
{
    const int fd = ::open(QFile::encodeName(storePath).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info = {};
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(LockOffset);
    lock.l_len = 1;
    const bool held = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
        && ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

Result<std::unique_ptr<StoreClaim>> StoreClaim::take(const QString &storePath)
{
    std::unique_ptr<StoreClaim> claim(new StoreClaim);
    const std::optional<QString> tag = stateFolder::lockTag(storePath);
    if (!tag)
        return claim;
    switch (lockStore(storePath, &claim->m_storeFd)) {
    case Outcome::Held:
    case Outcome::Unusable:
        break;
    case Outcome::Elsewhere:
        return Error(Error::Kind::StoreOpenElsewhere, storePath);
    }
    QStringList tried;
    for (const auto &folder : { stateFolder::ensure(), stateFolder::ensureRuntime() }) {
        if (!folder) {
            tried << folder.error().path + QStringLiteral(": ") + folder.error().detail;
            continue;
        }
        const QString path = *folder + u'/' + *tag + QStringLiteral(".lock");
        QString why;
        switch (lockAt(path, &claim->m_fd, &why)) {
        case Outcome::Held:
            claim->m_path = path;
            return claim;
        case Outcome::Elsewhere:
            return Error(Error::Kind::StoreOpenElsewhere, storePath);
        case Outcome::Unusable:
            tried << path + QStringLiteral(": ") + why;
            break;
        }
    }
    // The store's own lock is enough.
    if (claim->held())
        return claim;
    return Error(Error::Kind::StoreUnguarded, storePath, tried.join(u'\n'));
}

} // namespace tavrin
