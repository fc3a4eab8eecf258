#pragma once
// Appends the records of an open journal file. A small record is copied into a shared mapping
// of room reserved ahead of the records (zeros, which a reader takes for the end), so a key
// costs a copy instead of a system call; the kernel holds the copy as it holds a write, and the
// same fdatasync puts it on disk. A record too big for the room, or a file system that cannot
// reserve any, gets a plain write at the records' end.

#include <cstddef>
#include <sys/types.h>

namespace tavrin {

class JournalAppend
{
public:
    // Bytes reserved at a time.
    static constexpr std::size_t Room = std::size_t(256) << 10;

    JournalAppend() = default;
    ~JournalAppend() { stop(); }
    JournalAppend(const JournalAppend &) = delete;
    JournalAppend &operator=(const JournalAppend &) = delete;

    // Appends to fd from its records' end at `end` on; fd stays the caller's.
    void start(int fd, off_t end);
    // Lets go of the mapping and cuts the room off the file, which then holds its records alone.
    void stop();
    // The record's first 8 bytes (its head) go in first, in one store, so that an end of the
    // process in the middle leaves the head with part of the rest and zeros after it, never the
    // rest without its head. False with errno set when it could not be written.
    bool append(const char *data, std::size_t size);
    off_t end() const { return m_end; }

private:
    bool reserve();

    int m_fd = -1;
    off_t m_end = 0;
    char *m_map = nullptr;
    off_t m_mapAt = 0; // the file offset of m_map
    off_t m_fileEnd = 0; // the file's size, room included
    bool m_noRoom = false; // none could be reserved: every record is written
};

} // namespace tavrin
