#include "journalappend.h"

#include "fileio/writeall.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tavrin {

namespace {

off_t PageSize()
{
    static const off_t size = off_t(::sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

void JournalAppend::start(int fd, off_t end)
{
    stop();
    m_fd = fd;
    m_end = end;
    m_fileEnd = end;
    m_noRoom = false;
}

void JournalAppend::stop()
{
    if (m_map)
        ::munmap(m_map, Room);
    m_map = nullptr;
    if (m_fd >= 0 && m_fileEnd > m_end) {
        // Where the cut fails, the zeros left read as room.
        [[maybe_unused]] const int cut = ::ftruncate(m_fd, m_end);
    }
    m_fd = -1;
    m_end = 0;
    m_fileEnd = 0;
}

bool JournalAppend::reserve()
{
    if (m_map)
        ::munmap(m_map, Room);
    m_map = nullptr;
    const off_t at = m_end & ~(PageSize() - 1);
    // Blocks taken now, so that a copy into the mapping never meets a full disk (which would
    // end the process with SIGBUS).
    if (at + off_t(Room) > m_fileEnd) {
        if (const int failed = ::posix_fallocate(m_fd, m_fileEnd, at + off_t(Room) - m_fileEnd)) {
            errno = failed;
            return false;
        }
        m_fileEnd = at + off_t(Room);
    }
    void *map = ::mmap(nullptr, Room, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, at);
    if (map == MAP_FAILED)
        return false;
    m_map = static_cast<char *>(map);
    m_mapAt = at;
    return true;
}

bool JournalAppend::append(const char *data, std::size_t size)
{
    constexpr std::size_t Head = 8;
    const bool fits = size >= Head && size <= Room / 4;
    if (fits && !m_noRoom && (!m_map || m_end + off_t(size) > m_mapAt + off_t(Room)))
        m_noRoom = !reserve();
    if (fits && m_map && m_end + off_t(size) <= m_mapAt + off_t(Room)) {
        char *to = m_map + (m_end - m_mapAt);
        std::memcpy(to, data, Head);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        std::memcpy(to + Head, data + Head, size - Head);
        m_end += off_t(size);
        return true;
    }
    // The kernel copies a write in order from its start.
    if (!WriteAllAt(m_fd, data, size, m_end))
        return false;
    m_end += off_t(size);
    if (m_end > m_fileEnd)
        m_fileEnd = m_end;
    return true;
}

} // namespace tavrin
