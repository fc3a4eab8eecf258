#include "recoveryfile.h"

#include "statefolder.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tavrin {

namespace {

// The first line, then the key on a line of its own, then the text as UTF-8 to the end.
const QByteArray Magic = QByteArrayLiteral("tavrin recovery 1\n");

QString systemText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The rename is only durable once the folder's entry is on disk too.
bool syncFolderOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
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

bool RecoveryFile::exists() const
{
    return QFileInfo::exists(m_path);
}

Result<> RecoveryFile::write(const RecoveredText &copy) const
{
    const auto failed = [this](const QString &why) {
        return Error(Error::Kind::RecoveryUnwritable, m_path, why);
    };
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    // Set on the temporary file, so the copy is never readable by others, not even briefly.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return failed(file.errorString());
    }
    QByteArray data = Magic;
    data += copy.key.toUtf8();
    data += '\n';
    data += copy.text.toUtf8();
    if (file.write(data) != data.size() || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return failed(why);
    }
    if (::fsync(file.handle()) != 0) {
        const QString why = systemText();
        file.cancelWriting();
        return failed(why);
    }
    if (!file.commit())
        return failed(file.errorString());
    if (!syncFolderOf(m_path))
        return failed(systemText());
    return {};
}

Result<std::optional<RecoveredText>> RecoveryFile::read() const
{
    QFile file(m_path);
    if (!file.exists())
        return std::optional<RecoveredText>();
    if (!file.open(QIODevice::ReadOnly))
        return Error(Error::Kind::RecoveryUnreadable, m_path, file.errorString());
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Error(Error::Kind::RecoveryUnreadable, m_path, file.errorString());
    const qsizetype keyEnd = data.indexOf('\n', Magic.size());
    if (!data.startsWith(Magic) || keyEnd < 0)
        return Error(Error::Kind::RecoveryUnreadable, m_path);
    RecoveredText copy;
    copy.key = QString::fromUtf8(data.mid(Magic.size(), keyEnd - Magic.size()));
    copy.text = QString::fromUtf8(data.mid(keyEnd + 1));
    return std::optional<RecoveredText>(std::move(copy));
}

Result<> RecoveryFile::remove() const
{
    QFile file(m_path);
    if (!file.exists())
        return {};
    if (!file.remove())
        return Error(Error::Kind::RecoveryUnwritable, m_path, file.errorString());
    syncFolderOf(m_path);
    return {};
}

} // namespace tavrin
