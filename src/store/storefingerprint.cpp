#include "storefingerprint.h"

#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

std::uint32_t BigEndian32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

} // namespace

std::optional<StoreFingerprint> storeFingerprint(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat journal;
    if (::stat((name + "-journal").constData(), &journal) == 0 && journal.st_size > 0)
        return std::nullopt;
    // Never waits on a FIFO put at the store's name.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    unsigned char header[100];
    const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
        && ::pread(fd, header, sizeof header, 0) == 100;
    ::close(fd);
    // Bytes 18 and 19 say 1 for a rollback journal, 2 for a write-ahead log.
    if (!read || std::memcmp(header, "SQLite format 3", 16) != 0 || header[18] != 1
        || header[19] != 1)
        return std::nullopt;
    return StoreFingerprint { std::uint64_t(st.st_dev),          std::uint64_t(st.st_ino),
                              std::uint64_t(st.st_size),         BigEndian32(header + 24),
                              BigEndian32(header + 28),          std::uint64_t(st.st_ctim.tv_sec),
                              std::uint64_t(st.st_ctim.tv_nsec), 2 };
}

} // namespace tavrin
