#pragma once
// The bytes of a find index: written once, front to back (into a file, or into memory when no
// file can be had), then only read. A file is mapped, so that its pages are the kernel's to drop
// and read again rather than the program's own memory.
//
// A mapped file can change under the program: cut short (a read past its end would raise
// SIGBUS) or written over. The blob keeps the file open to see either: a read past the end finds
// zeros instead, and marks the blob damaged; a change shows in the file's size and times. Whoever
// reads a blob must therefore check every offset it reads at its use, and drop what a damaged or
// changed blob gave.

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

namespace tavrin {

// Read-only bytes: a mapped file or a block of memory.
class IndexBlob
{
public:
    IndexBlob() = default;
    explicit IndexBlob(std::vector<char> bytes);
    ~IndexBlob();
    IndexBlob(const IndexBlob &) = delete;
    IndexBlob &operator=(const IndexBlob &) = delete;

    // Maps the file at path, which must be a plain file of this user's, not a link; null when it
    // cannot be. Never waits: a FIFO or device at the name is refused at once.
    static std::unique_ptr<IndexBlob> Map(const QString &path);
    // Maps an open file descriptor, which the blob then owns.
    static std::unique_ptr<IndexBlob> MapFd(int fd);

    const char *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool mapped() const { return m_mapped; }

    // Whether what was read may be trusted: the file was not cut short under a read, and is the
    // size and has the change times it had when it was mapped.
    bool sound() const;
    // Gives the mapped pages back; they are read again from the file when next needed.
    void release() const;
    // The same for the whole pages within [from, from + bytes), a part of the blob.
    void release(const void *from, std::size_t bytes) const;
    // Copies bytes at offset into into, from the file of a mapped blob without paging the map
    // in; false, and the blob damaged, when the file no longer holds them.
    bool read(std::uint64_t offset, void *into, std::size_t bytes) const;
    // Takes the file's change times as they are now: after the program renamed or removed it.
    void retime();

private:
    const char *m_data = nullptr;
    std::size_t m_size = 0;
    bool m_mapped = false;
    int m_fd = -1;
    struct timespec m_mtime
    {
    }, m_ctime {};
    mutable std::atomic<bool> m_damaged { false };
    std::vector<char> m_memory;
};

// Appends bytes to a file (buffered) or to memory, and patches bytes written before.
class BlobWriter
{
public:
    // Into memory.
    BlobWriter() = default;
    // Into the open, empty file fd, which the writer then owns.
    explicit BlobWriter(int fd);
    ~BlobWriter();
    BlobWriter(const BlobWriter &) = delete;
    BlobWriter &operator=(const BlobWriter &) = delete;

    std::uint64_t size() const { return m_size; }
    // Where the bytes went; false once a write to the file has failed.
    bool ok() const { return m_ok; }

    std::uint64_t append(const void *bytes, std::size_t n);
    template<typename T> std::uint64_t appendArray(const std::vector<T> &v)
    {
        const std::uint64_t at = append(v.data(), v.size() * sizeof(T));
        align();
        return at;
    }
    // Pads to a multiple of eight bytes, so that every array starts aligned.
    void align();
    // Overwrites n bytes at an offset already written.
    void patch(std::uint64_t at, const void *bytes, std::size_t n);

    // The bytes, read-only; null when a write failed.
    std::unique_ptr<IndexBlob> finish();

private:
    void flush();

    int m_fd = -1;
    bool m_ok = true;
    std::uint64_t m_size = 0;
    std::vector<char> m_buffer; // the file's unwritten tail, or all of it in memory
    std::uint64_t m_flushed = 0; // bytes of the file already written out
};

} // namespace tavrin
