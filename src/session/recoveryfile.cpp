#include "recoveryfile.h"

#include "fileio/writeall.h"
#include "statefolder.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

// The first line names the format; then the key and the text, each as a line "NAME ENCODING
// BYTES", those bytes and a line break. Counted, so that any key and any text come back exactly
// and a copy cut short is seen. UTF-8 unless the string holds an unpaired surrogate, which only
// UTF-16 carries.
const QByteArray Magic = QByteArrayLiteral("tavrin recovery 2\n");
// The format before: the key on a line of its own, then the text to the end.
const QByteArray MagicLineKey = QByteArrayLiteral("tavrin recovery 1\n");
const QByteArray Utf8 = QByteArrayLiteral("utf-8");
const QByteArray Utf16 = QByteArrayLiteral("utf-16le");

QString systemText(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void appendField(QByteArray &data, const char *name, const QString &value)
{
    const bool utf8 = QStringView(value).isValidUtf16();
    const QByteArray bytes = utf8
        ? value.toUtf8()
        : QByteArray(reinterpret_cast<const char *>(value.utf16()), value.size() * 2);
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "UTF-16 is written as the memory holds it");
    data += name;
    data += ' ';
    data += utf8 ? Utf8 : Utf16;
    data += ' ';
    data += QByteArray::number(bytes.size());
    data += '\n';
    data += bytes;
    data += '\n';
}

// Strictly: invalid bytes are a damaged copy, never replacement characters; a leading byte-order
// mark is text.
std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless
                               | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

class Reader
{
public:
    explicit Reader(QByteArrayView data)
        : m_rest(data)
    { }

    std::optional<QString> field(QByteArrayView name)
    {
        const qsizetype end = m_rest.indexOf('\n');
        if (end < 0)
            return std::nullopt;
        const QList<QByteArray> words = m_rest.first(end).toByteArray().split(' ');
        m_rest = m_rest.sliced(end + 1);
        if (words.size() != 3 || words[0] != name || (words[1] != Utf8 && words[1] != Utf16))
            return std::nullopt;
        // Digits only: no sign, no space, no overflow past what is there.
        bool ok = false;
        const qsizetype size = words[2].toLongLong(&ok);
        if (!ok || words[2].isEmpty() || words[2].front() < '0' || words[2].front() > '9'
            || size > m_rest.size() - 1 || m_rest[size] != '\n')
            return std::nullopt;
        const QByteArrayView bytes = m_rest.first(size);
        m_rest = m_rest.sliced(size + 1);
        if (words[1] == Utf8)
            return decodeUtf8(bytes);
        if (size % 2 != 0)
            return std::nullopt;
        QString text(size / 2, Qt::Uninitialized);
        std::memcpy(text.data(), bytes.data(), std::size_t(size));
        return text;
    }
    bool atEnd() const { return m_rest.isEmpty(); }

private:
    QByteArrayView m_rest;
};

std::optional<RecoveredText> decode(QByteArrayView data)
{
    if (data.startsWith(Magic)) {
        Reader reader(data.sliced(Magic.size()));
        std::optional<QString> key = reader.field("key");
        std::optional<QString> text = key ? reader.field("text") : std::nullopt;
        if (!text || !reader.atEnd())
            return std::nullopt;
        return RecoveredText { std::move(*key), std::move(*text) };
    }
    // A copy the previous version left: its key cannot hold a line break, and a cut is not
    // seen, but invalid bytes are.
    if (data.startsWith(MagicLineKey)) {
        const QByteArrayView rest = data.sliced(MagicLineKey.size());
        const qsizetype keyEnd = rest.indexOf('\n');
        if (keyEnd < 0)
            return std::nullopt;
        std::optional<QString> key = decodeUtf8(rest.first(keyEnd));
        std::optional<QString> text = decodeUtf8(rest.sliced(keyEnd + 1));
        if (!key || !text)
            return std::nullopt;
        return RecoveredText { std::move(*key), std::move(*text) };
    }
    return std::nullopt;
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

bool RecoveryFile::exists() const
{
    struct stat info = {};
    return ::lstat(nameOf(m_path).constData(), &info) == 0;
}

Result<> RecoveryFile::write(const RecoveredText &copy) const
{
    const auto failed = [this](int error) {
        return Error(Error::Kind::RecoveryUnwritable, m_path, systemText(error));
    };
    QByteArray data = Magic;
    appendField(data, "key", copy.key);
    appendField(data, "text", copy.text);

    // Made exclusively, so never through a link someone put there; 0600 from the start.
    QByteArray temporary = nameOf(m_path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return failed(errno);
    const auto discard = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return failed(error);
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0
        || !WriteAll(fd, data.constData(), std::size_t(data.size())) || ::fsync(fd) != 0)
        return discard(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failed(error);
    }
    // A rename replaces whatever is at the copy's place, a link too, and follows nothing.
    if (::rename(temporary.constData(), nameOf(m_path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failed(error);
    }
    if (!syncFolderOf(m_path))
        return failed(errno);
    return {};
}

Result<std::optional<RecoveredText>> RecoveryFile::read() const
{
    const auto unreadable = [this](const QString &why) {
        return Error(Error::Kind::RecoveryUnreadable, m_path, why);
    };
    const int fd = ::open(nameOf(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<RecoveredText>();
        return unreadable(errno == ELOOP ? QStringLiteral("a symbolic link, not a recovery copy")
                                         : systemText());
    }
    QFile file;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return unreadable(QStringLiteral("not a plain file"));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return unreadable(file.errorString());
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());
    std::optional<RecoveredText> copy = decode(data);
    if (!copy)
        return unreadable(QStringLiteral("cut short, damaged, or written by another version"));
    return copy;
}

Result<> RecoveryFile::remove() const
{
    if (::unlink(nameOf(m_path).constData()) != 0) {
        if (errno == ENOENT)
            return {};
        return Error(Error::Kind::RecoveryUnwritable, m_path, systemText());
    }
    syncFolderOf(m_path);
    return {};
}

Result<QString> RecoveryFile::setAside() const
{
    const QFileInfo copy(m_path);
    const QString stem = copy.absolutePath() + u'/' + copy.completeBaseName()
        + QDateTime::currentDateTime().toString(QStringLiteral("'-unreadable-'yyyyMMdd-hhmmss"));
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
        if (moved != 0 && errno == EINVAL && ::lstat(to.constData(), &taken) != 0)
            moved = ::rename(from.constData(), to.constData());
        else if (moved != 0 && errno == EINVAL)
            errno = EEXIST;
        if (moved == 0) {
            syncFolderOf(m_path);
            return aside;
        }
        if (errno != EEXIST)
            break;
    }
    return Error(Error::Kind::RecoveryUnwritable, m_path, systemText());
}

} // namespace tavrin
