#include "folderfiles.h"

#include "fileio/filewrite.h"
#include "filenames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavrin::notesFolder {

namespace {

QString SystemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Error Failure(Error::Kind kind, const QString &path, int error)
{
    Error e(kind, path, SystemText(error));
    if (error == ENOSPC || error == EDQUOT)
        e.refusal = Error::Refusal::DiskFull;
    else if (error == EROFS || error == EACCES || error == EPERM)
        e.refusal = Error::Refusal::ReadOnly;
    return e;
}

struct Stat
{
    FileEntry::Type type = FileEntry::Type::Regular;
    qint64 size = 0;
    qint64 stamp = 0;
};

Stat StatOf(const struct stat &st)
{
    Stat s;
    if (S_ISREG(st.st_mode))
        s.type = FileEntry::Type::Regular;
    else if (S_ISLNK(st.st_mode))
        s.type = FileEntry::Type::Link;
    else if (S_ISDIR(st.st_mode))
        s.type = FileEntry::Type::Folder;
    else
        s.type = FileEntry::Type::Other;
    s.size = st.st_size;
    // Time stamps come in clock ticks, and a carrier sets a file's time to the sender's: only the
    // inode and the change time, which no one sets, tell two writes of one size apart.
    const quint64 mtime = quint64(st.st_mtim.tv_sec) * 1000000000u + quint64(st.st_mtim.tv_nsec);
    const quint64 ctime = quint64(st.st_ctim.tv_sec) * 1000000000u + quint64(st.st_ctim.tv_nsec);
    s.stamp = qint64(mtime ^ (ctime * 0x9E3779B97F4A7C15u)
                     ^ (quint64(st.st_ino) * 0xC2B2AE3D27D4EB4Fu));
    return s;
}

FileEntry EntryOf(QByteArray name, const struct stat &st)
{
    const Stat s = StatOf(st);
    return { std::move(name), s.type, s.size, s.stamp };
}

// Closes the descriptor on every way out.
struct Fd
{
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

DiskFolder::DiskFolder(QString path)
    : m_path(std::move(path))
    , m_native(QFile::encodeName(m_path))
{ }

QByteArray DiskFolder::pathOf(const QString &name) const
{
    return m_native + '/' + name.toUtf8();
}

bool DiskFolder::marked() const
{
    struct stat st;
    return ::stat(m_native.constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && ::lstat(pathOf(MarkerName).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<> DiskFolder::mark()
{
    // The notes are the user's own: a folder made here is 0700, as the state folder is.
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())
        || (::mkdir(m_native.constData(), 0700) != 0 && errno != EEXIST))
        return Error(Error::Kind::NotesFolderUnusable, m_path, SystemText(errno));
    struct stat st;
    if (::stat(m_native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Error(Error::Kind::NotesFolderUnusable, m_path, SystemText(ENOTDIR));
    if (::lstat(pathOf(MarkerName).constData(), &st) == 0)
        return {};
    const Result<FileEntry> written = write(MarkerName, MarkerText.toByteArray(), true);
    if (!written)
        return written.error().as(Error::Kind::NotesFolderUnusable);
    return {};
}

void FileListing::reserve(std::size_t files, std::size_t nameBytes)
{
    m_files.reserve(files);
    m_names.reserve(nameBytes);
}

void FileListing::add(QByteArrayView name, FileEntry::Type type, qint64 size, qint64 stamp)
{
    m_files.push_back({ size, stamp, m_names.size(), quint32(name.size()), type });
    m_names.insert(m_names.end(), name.begin(), name.end());
}

FileEntry FileListing::operator[](std::size_t i) const
{
    const Listed &f = m_files[i];
    return { name(i).toByteArray(), f.type, f.size, f.stamp };
}

Result<FileListing> DiskFolder::list() const
{
    const Fd dirFd { ::open(m_native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (dirFd.fd < 0)
        return Failure(Error::Kind::NotesFolderUnusable, m_path, errno);
    DIR *dir = ::fdopendir(::dup(dirFd.fd));
    if (!dir)
        return Failure(Error::Kind::NotesFolderUnusable, m_path, errno);
    // Each name ends with its NUL, as fstatat wants it.
    PagedVector<char> names;
    PagedVector<std::size_t> starts;
    while (const struct dirent *d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
            starts.push_back(names.size());
            names.insert(names.end(), d->d_name, d->d_name + std::strlen(d->d_name) + 1);
        }
    }
    ::closedir(dir);
    // A large folder's stats go to a few threads: each waits on the file system on its own.
    const std::size_t count = starts.size();
    PagedVector<Stat> stats(count);
    PagedVector<char> there(count, 0);
    auto statRange = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            struct stat st;
            // A file gone between the listing and its stat is no longer there.
            if (::fstatat(dirFd.fd, names.data() + starts[i], &st, AT_SYMLINK_NOFOLLOW) == 0) {
                stats[i] = StatOf(st);
                there[i] = 1;
            }
        }
    };
    const std::size_t threads = count < 20000
        ? 1
        : std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    std::vector<std::thread> helpers;
    const std::size_t step = (count + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(statRange, std::min(count, t * step), std::min(count, (t + 1) * step));
    statRange(0, std::min(count, step));
    for (std::thread &h : helpers)
        h.join();
    FileListing out;
    out.reserve(count, names.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (there[i]) {
            const std::size_t end = i + 1 < count ? starts[i + 1] : names.size();
            out.add(QByteArrayView(names.data() + starts[i], qsizetype(end - starts[i] - 1)),
                    stats[i].type, stats[i].size, stats[i].stamp);
        }
    }
    return out;
}

std::optional<FileEntry> DiskFolder::stat(const QString &name) const
{
    struct stat st;
    if (::lstat(pathOf(name).constData(), &st) != 0)
        return std::nullopt;
    return EntryOf(name.toUtf8(), st);
}

Result<std::pair<QByteArray, FileEntry>> DiskFolder::read(const QString &name,
                                                          qint64 maxBytes) const
{
    const QString shown = QDir(m_path).filePath(name);
    // No link is followed: a link in the folder may point anywhere.
    const Fd fd { ::open(pathOf(name).constData(),
                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) };
    if (fd.fd < 0)
        return Failure(errno == ELOOP ? Error::Kind::FileNotRegular : Error::Kind::FileUnopenable,
                       shown, errno);
    struct stat st;
    if (::fstat(fd.fd, &st) != 0)
        return Failure(Error::Kind::FileUnreadable, shown, errno);
    if (!S_ISREG(st.st_mode))
        return Error(Error::Kind::FileNotRegular, shown);
    if (st.st_size > maxBytes)
        return Error(Error::Kind::FileUnreadable, shown, QStringLiteral("larger than the cap"));
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size));
    qint64 got = 0;
    for (;;) {
        if (got == bytes.size())
            bytes.resize(got + 4096); // the file grew while it was read
        const ssize_t n = ::read(fd.fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failure(Error::Kind::FileUnreadable, shown, errno);
        }
        if (n == 0)
            break;
        got += n;
        if (got > maxBytes)
            return Error(Error::Kind::FileUnreadable, shown, QStringLiteral("larger than the cap"));
    }
    bytes.resize(got);
    struct stat after;
    if (::fstat(fd.fd, &after) != 0)
        return Failure(Error::Kind::FileUnreadable, shown, errno);
    return std::pair { bytes, EntryOf(name.toUtf8(), after) };
}

Result<FileEntry> DiskFolder::write(const QString &name, const QByteArray &bytes, bool durable)
{
    const fileio::WriteResult r
        = fileio::writeFile(m_native.constData(), name.toUtf8().constData(), bytes.constData(),
                            std::size_t(bytes.size()), fileio::Target::replace(), durable);
    if (!r.ok())
        return Failure(Error::Kind::NotesFolderFileUnwritable, QDir(m_path).filePath(name),
                       r.error);
    return EntryOf(name.toUtf8(), r.written);
}

Result<std::optional<FileEntry>> DiskFolder::create(const QString &name, const QByteArray &bytes)
{
    const fileio::WriteResult r
        = fileio::writeFile(m_native.constData(), name.toUtf8().constData(), bytes.constData(),
                            std::size_t(bytes.size()), fileio::Target::create(), false);
    if (r.outcome == fileio::WriteResult::Outcome::Taken)
        return std::optional<FileEntry>();
    if (!r.ok())
        return Failure(Error::Kind::NotesFolderFileUnwritable, QDir(m_path).filePath(name),
                       r.error);
    return std::optional<FileEntry>(EntryOf(name.toUtf8(), r.written));
}

Result<> DiskFolder::remove(const QString &name)
{
    if (::unlink(pathOf(name).constData()) != 0 && errno != ENOENT)
        return Failure(Error::Kind::NotesFolderFileUnwritable, QDir(m_path).filePath(name), errno);
    return {};
}

Result<> DiskFolder::sync()
{
    const Fd dir { ::open(m_native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (dir.fd < 0 || ::syncfs(dir.fd) != 0)
        return Failure(Error::Kind::NotesFolderUnusable, m_path, errno);
    return {};
}

} // namespace tavrin::notesFolder
