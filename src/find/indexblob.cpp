#include "indexblob.h"

#include "fileio/writeall.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

constexpr std::size_t FlushAt = 1 << 20;

} // namespace

IndexBlob::IndexBlob(std::vector<char> bytes)
    : m_memory(std::move(bytes))
{
    m_data = m_memory.data();
    m_size = m_memory.size();
}

IndexBlob::~IndexBlob()
{
    if (m_mapped)
        ::munmap(const_cast<char *>(m_data), m_size);
}

std::unique_ptr<IndexBlob> IndexBlob::Map(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return nullptr;
    }
    return MapFd(fd);
}

std::unique_ptr<IndexBlob> IndexBlob::MapFd(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        return nullptr;
    }
    void *p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    auto blob = std::make_unique<IndexBlob>();
    blob->m_data = static_cast<const char *>(p);
    blob->m_size = std::size_t(st.st_size);
    blob->m_mapped = true;
    return blob;
}

BlobWriter::BlobWriter(int fd)
    : m_fd(fd)
{
    m_buffer.reserve(FlushAt * 2);
}

BlobWriter::~BlobWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::uint64_t BlobWriter::append(const void *bytes, std::size_t n)
{
    const std::uint64_t at = m_size;
    const char *p = static_cast<const char *>(bytes);
    m_buffer.insert(m_buffer.end(), p, p + n);
    m_size += n;
    if (m_fd >= 0 && m_buffer.size() >= FlushAt)
        flush();
    return at;
}

void BlobWriter::align()
{
    static const char zeros[8] = {};
    if (m_size % 8)
        append(zeros, 8 - m_size % 8);
}

void BlobWriter::patch(std::uint64_t at, const void *bytes, std::size_t n)
{
    if (m_fd < 0 || at >= m_flushed) {
        std::memcpy(m_buffer.data() + (at - m_flushed), bytes, n);
        return;
    }
    flush();
    m_ok = m_ok && WriteAllAt(m_fd, bytes, n, off_t(at));
}

void BlobWriter::flush()
{
    if (m_fd < 0 || m_buffer.empty())
        return;
    m_ok = m_ok && WriteAllAt(m_fd, m_buffer.data(), m_buffer.size(), off_t(m_flushed));
    m_flushed += m_buffer.size();
    m_buffer.clear();
}

std::unique_ptr<IndexBlob> BlobWriter::finish()
{
    if (m_fd < 0)
        return std::make_unique<IndexBlob>(std::move(m_buffer));
    flush();
    if (!m_ok)
        return nullptr;
    const int fd = m_fd;
    m_fd = -1;
    return IndexBlob::MapFd(fd);
}

} // namespace tavrin
