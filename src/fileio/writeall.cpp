#include "writeall.h"

#include <cerrno>
#include <unistd.h>

namespace tavrin {

namespace {

template<typename Write> bool WriteLoop(const void *bytes, std::size_t n, Write write)
{
    const char *p = static_cast<const char *>(bytes);
    while (n > 0) {
        const ssize_t w = write(p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

} // namespace

bool WriteAll(int fd, const void *bytes, std::size_t n)
{
    return WriteLoop(bytes, n,
                     [fd](const char *p, std::size_t left) { return ::write(fd, p, left); });
}

bool WriteAllAt(int fd, const void *bytes, std::size_t n, off_t at)
{
    const char *start = static_cast<const char *>(bytes);
    return WriteLoop(bytes, n, [fd, start, at](const char *p, std::size_t left) {
        return ::pwrite(fd, p, left, at + (p - start));
    });
}

} // namespace tavrin
