#include "indexblob.h"

#include "fileio/writeall.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

constexpr std::size_t FlushAt = 1 << 20;

// The mapped blobs, for the SIGBUS handler: a read past the end of a file cut short under its
// mapping gets zeros mapped there in its place, and the blob is marked damaged, rather than the
// program ending (with the text typed since the last save).
struct Guarded
{
    std::atomic<std::uintptr_t> from { 0 }, to { 0 };
    std::atomic<std::atomic<bool> *> damaged { nullptr };
};
constexpr int GuardedSlots = 64;
Guarded g_guarded[GuardedSlots];
std::mutex g_guardedMutex;
struct sigaction g_previous;
std::uintptr_t g_page = 4096;

void OnSigbus(int sig, siginfo_t *info, void *context)
{
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Guarded &g : g_guarded) {
        const std::uintptr_t from = g.from.load(std::memory_order_acquire);
        const std::uintptr_t to = g.to.load(std::memory_order_acquire);
        if (from == 0 || at < from || at >= to)
            continue;
        const std::uintptr_t page = at & ~(g_page - 1);
        if (::mmap(reinterpret_cast<void *>(page), to - page, PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
            == MAP_FAILED)
            break;
        if (std::atomic<bool> *damaged = g.damaged.load(std::memory_order_acquire))
            damaged->store(true);
        return;
    }
    // Not a blob's: what would have happened without this handler.
    if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
        g_previous.sa_sigaction(sig, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    ::signal(SIGBUS, SIG_DFL); // the read faults again, and ends the program
}

void Guard(const char *data, std::size_t size, std::atomic<bool> *damaged)
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        g_page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        struct sigaction action
        {
        };
        action.sa_sigaction = OnSigbus;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previous);
    });
    const std::lock_guard lock(g_guardedMutex);
    for (Guarded &g : g_guarded) {
        if (g.from.load() != 0)
            continue;
        const auto from = reinterpret_cast<std::uintptr_t>(data);
        g.damaged.store(damaged);
        g.to.store((from + size + g_page - 1) & ~(g_page - 1));
        g.from.store(from, std::memory_order_release);
        return;
    }
    // More blobs mapped than slots: a cut file then ends the program, as it did before.
}

void Unguard(const char *data)
{
    const std::lock_guard lock(g_guardedMutex);
    for (Guarded &g : g_guarded)
        if (g.from.load() == reinterpret_cast<std::uintptr_t>(data)) {
            g.from.store(0, std::memory_order_release);
            g.damaged.store(nullptr);
        }
}

bool SameTime(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

IndexBlob::IndexBlob(std::vector<char> bytes)
    : m_memory(std::move(bytes))
{
    m_data = m_memory.data();
    m_size = m_memory.size();
}

IndexBlob::~IndexBlob()
{
    if (m_mapped) {
        Unguard(m_data);
        ::munmap(const_cast<char *>(m_data), m_size);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<IndexBlob> IndexBlob::Map(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
    if (p == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    auto blob = std::make_unique<IndexBlob>();
    blob->m_data = static_cast<const char *>(p);
    blob->m_size = std::size_t(st.st_size);
    blob->m_mapped = true;
    blob->m_fd = fd;
    blob->m_mtime = st.st_mtim;
    blob->m_ctime = st.st_ctim;
    Guard(blob->m_data, blob->m_size, &blob->m_damaged);
    return blob;
}

bool IndexBlob::sound() const
{
    if (m_damaged.load())
        return false;
    if (!m_mapped)
        return true;
    struct stat st;
    return ::fstat(m_fd, &st) == 0 && std::size_t(st.st_size) == m_size
        && SameTime(st.st_mtim, m_mtime) && SameTime(st.st_ctim, m_ctime);
}

void IndexBlob::retime()
{
    struct stat st;
    if (m_mapped && ::fstat(m_fd, &st) == 0) {
        m_mtime = st.st_mtim;
        m_ctime = st.st_ctim;
    }
}

void IndexBlob::release() const
{
    if (m_mapped)
        ::madvise(const_cast<char *>(m_data), m_size, MADV_DONTNEED);
}

bool IndexBlob::read(std::uint64_t offset, void *into, std::size_t bytes) const
{
    if (offset > m_size || bytes > m_size - offset) {
        m_damaged = true;
        return false;
    }
    if (!m_mapped) {
        std::memcpy(into, m_data + offset, bytes);
        return true;
    }
    auto *to = static_cast<char *>(into);
    while (bytes > 0) {
        const ssize_t n = ::pread(m_fd, to, bytes, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_damaged = true; // cut short under the mapping
            return false;
        }
        to += n;
        offset += std::uint64_t(n);
        bytes -= std::size_t(n);
    }
    return true;
}

void IndexBlob::release(const void *from, std::size_t bytes) const
{
    if (!m_mapped)
        return;
    // Only pages that lie wholly inside: a neighbour's may still be in use.
    const auto start = reinterpret_cast<std::uintptr_t>(from);
    const std::uintptr_t first = (start + g_page - 1) & ~(g_page - 1);
    const std::uintptr_t end = (start + bytes) & ~(g_page - 1);
    const auto begin = reinterpret_cast<std::uintptr_t>(m_data);
    if (first < end && first >= begin && end <= begin + m_size + g_page)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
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
