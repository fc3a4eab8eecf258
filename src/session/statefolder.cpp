#include "statefolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace tavrin::stateFolder {

Result<QString> ensure()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rule: a relative path is to be ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    const QString folder = base + QStringLiteral("/tavrin");
    if (!QDir().mkpath(folder))
        return Error(Error::Kind::StateFolderUnusable, folder);
    // It holds note text: the user's alone, whatever the umask made of it.
    if (!QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return Error(Error::Kind::StateFolderUnusable, folder);
    return folder;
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

} // namespace tavrin::stateFolder
