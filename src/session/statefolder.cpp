#include "statefolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::stateFolder {

namespace {

// The nearest of path and the folders above it that is there and is not a folder; empty when
// there is none (the path can then be made, or fails for another reason).
QString InTheWay(const QString &path)
{
    for (QFileInfo at(path);; at.setFile(at.absolutePath())) {
        if (at.exists() || at.isSymLink())
            return at.isDir() ? QString() : at.absoluteFilePath();
        if (at.absolutePath() == at.absoluteFilePath())
            return {};
    }
}

// The folder tavrin in base, the user's alone whatever the umask made of it.
Result<QString> ensureIn(const QString &base)
{
    const QString folder = base + QStringLiteral("/tavrin");
    const auto unusable
        = [&](const QString &why) { return Error(Error::Kind::StateFolderUnusable, folder, why); };
    const auto systemText = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    const auto blocked = [](const QString &file) {
        return Error(Error::Kind::StateFolderBlocked, file,
                     QFileInfo(file).isSymLink() ? QStringLiteral("a symbolic link, not a folder")
                                                 : QStringLiteral("not a folder"));
    };
    if (!QDir().mkpath(base)) {
        if (const QString file = InTheWay(base); !file.isEmpty())
            return blocked(file);
        return unusable(QStringLiteral("cannot make ") + base);
    }
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return unusable(systemText());
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        // A link, to a folder or to nothing, is never followed: it stands where the folder must.
        if (code == ENOTDIR || code == ELOOP || QFileInfo(folder).isSymLink())
            return blocked(folder);
        return unusable(QString::fromLocal8Bit(std::strerror(code)));
    }
    struct stat info = {};
    QString why;
    if (::fstat(fd, &info) != 0)
        why = systemText();
    else if (info.st_uid != ::geteuid())
        why = QStringLiteral("owned by another user");
    else if ((info.st_mode & 07777) != S_IRWXU && ::fchmod(fd, S_IRWXU) != 0)
        why = systemText();
    // A read-only file system, for instance.
    else if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        why = systemText();
    ::close(fd);
    if (!why.isEmpty())
        return unusable(why);
    return folder;
}

} // namespace

Result<QString> ensure()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rule: a relative path is to be ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return ensureIn(base);
}

Result<QString> ensureRuntime()
{
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || QDir::isRelativePath(base))
        return Error(Error::Kind::StateFolderUnusable, QStringLiteral("$XDG_RUNTIME_DIR"),
                     QStringLiteral("not set"));
    // The runtime folder itself is the session's to make, never ours.
    if (!QFileInfo(base).isDir())
        return Error(Error::Kind::StateFolderUnusable, base, QStringLiteral("no such folder"));
    return ensureIn(base);
}

QString storeTag(const QString &storePath)
{
    const QFileInfo info(storePath);
    QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        canonical = info.absoluteFilePath();
    return QString::fromLatin1(
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

std::optional<QString> lockTag(const QString &storePath)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(storePath).constData(), &info) != 0)
        return std::nullopt;
    return QStringLiteral("store-%1-%2")
        .arg(quint64(info.st_dev), 0, 16)
        .arg(quint64(info.st_ino), 0, 16);
}

} // namespace tavrin::stateFolder
