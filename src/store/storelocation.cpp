#include "storelocation.h"

#include "notestore.h"
#include "schema.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

bool IsThere(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString SystemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Makes folder and its missing parents, each new one 0700; folders already there keep their mode.
// On failure, why: StoreFolderBlocked naming what stands where a folder must be, else
// StoreUncreatable with the system's reason.
std::optional<Error> MakePrivateFolder(const QString &folder, const QString &store)
{
    const QFileInfo info(folder);
    if (info.isDir())
        return {};
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath()) {
        if (auto why = MakePrivateFolder(parent, store))
            return why;
    }
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    if (::mkdir(name.constData(), 0700) != 0) {
        const int code = errno;
        if (code == EEXIST && QFileInfo(folder).isDir())
            return {};
        if (code == EEXIST)
            return Error(Error::Kind::StoreFolderBlocked, info.absoluteFilePath(),
                         SystemError(code));
        return Error(Error::Kind::StoreUncreatable, store, SystemError(code));
    }
    if (::chmod(name.constData(), 0700) != 0)
        return Error(Error::Kind::StoreUncreatable, store, SystemError(errno));
    return {};
}

// Moves from to to unless something is at to already: then from stays and exists is set. On
// failure, the system's reason.
std::optional<QString> RenameNoReplace(const QString &from, const QString &to, bool &exists)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    exists = false;
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return {};
    int code = errno;
    if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
        // A file system without the flag: a hard link also refuses to replace.
        if (::link(src.constData(), dst.constData()) == 0) {
            ::unlink(src.constData());
            return {};
        }
        code = errno;
    }
    if (code == EEXIST) {
        exists = true;
        return {};
    }
    return SystemError(code);
}

// The new name survives a power cut only once the folder's entry is on disk.
void SyncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QString perUserStorePath()
{
    // Named here rather than through the application name, which tests and the program differ in.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QStringLiteral("tavrin/") + NoteStore::FileName);
}

Result<> createPrivateStore(const QString &path)
{
    const QFileInfo target(path);
    const QString absolute = target.absoluteFilePath();
    if (IsThere(absolute))
        return {};
    auto fail
        = [&](const QString &why) { return Error(Error::Kind::StoreUncreatable, absolute, why); };
    const QString folder = target.absolutePath();
    if (std::optional<Error> why = MakePrivateFolder(folder, absolute))
        return *why;

    QTemporaryFile temp(QDir(folder).filePath(QStringLiteral(".") + target.fileName()
                                              + QStringLiteral(".new-XXXXXX")));
    if (!temp.open())
        return fail(temp.errorString());
    if (!temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(temp.errorString());
    temp.close();
    if (Result<> written = writeSchema(temp.fileName()); !written)
        return fail(written.error().detail);

    bool exists = false;
    if (auto why = RenameNoReplace(temp.fileName(), absolute, exists))
        return fail(*why);
    if (!exists) {
        temp.setAutoRemove(false);
        SyncFolder(folder);
    }
    return {};
}

Result<QString> locateStore(const QString &explicitStore, const QString &programFolder)
{
    if (!explicitStore.isEmpty())
        return QFileInfo(explicitStore).absoluteFilePath();

    const QString beside = QDir(programFolder).absoluteFilePath(NoteStore::FileName);
    if (IsThere(beside))
        return beside;

    const QString own = perUserStorePath();
    if (Result<> made = createPrivateStore(own); !made)
        return made.error();
    return own;
}

} // namespace tavrin
