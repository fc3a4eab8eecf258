#pragma once
// A file system layer for SQLite that hands every call to the platform's own and, when told,
// fails writes or syncs after a given number of calls: I/O errors made below the engine, the
// way SQLite's own tests make them. A store reaches it by name through the `vfs=` URI option.

#include <atomic>
#include <sqlite3.h>
#include <string>

namespace tavrin::test {

class FaultVfs
{
public:
    enum class Op { Write, Sync, Read };

    // Registers the layer under name (not as the default); unregisters it when destroyed.
    explicit FaultVfs(std::string name);
    ~FaultVfs();
    FaultVfs(const FaultVfs &) = delete;
    FaultVfs &operator=(const FaultVfs &) = delete;

    const std::string &name() const { return m_name; }
    bool registered() const { return m_registered; }

    // The next `after` calls of op still succeed; every later one fails with code (an SQLite
    // result such as SQLITE_IOERR_WRITE, SQLITE_FULL or, for reads, SQLITE_IOERR_NOMEM or
    // SQLITE_CORRUPT) until heal().
    void failAfter(Op op, int after, int code);
    // A disk with this much room a file: a write that would end past it fails with SQLITE_FULL,
    // until heal(). Negative: no limit.
    void limitFileSize(sqlite3_int64 bytes) { m_sizeLimit = bytes; }
    bool pastLimit(sqlite3_int64 end) const
    {
        const sqlite3_int64 limit = m_sizeLimit;
        return limit >= 0 && end > limit;
    }
    void heal();
    // Every read of a page waits this long first: a long read (a whole-store check) on a small
    // store.
    void slowReads(int microseconds) { m_readDelayUs = microseconds; }
    void delayRead() const;

    // Counts since construction: calls of op that reached the layer, calls it refused, files
    // it opened.
    int calls(Op op) const { return counter(op).load(); }
    int refused() const { return m_refused.load(); }
    int opens() const { return m_opens.load(); }
    // Files the engine removed, and of those how many with their folder synced after.
    int deletes() const { return m_deletes.load(); }
    int syncedDeletes() const { return m_syncedDeletes.load(); }

    // For the layer's files: true when this call of op is to fail, with the code to return.
    // Counts the call either way.
    bool refuse(Op op, int *code);

private:
    const std::atomic<int> &counter(Op op) const
    {
        return op == Op::Write ? m_writes : op == Op::Sync ? m_syncs : m_reads;
    }

    std::string m_name;
    sqlite3_vfs m_vfs {};
    sqlite3_vfs *m_base = nullptr;
    bool m_registered = false;

    std::atomic<int> m_writes { 0 };
    std::atomic<int> m_syncs { 0 };
    std::atomic<int> m_reads { 0 };
    std::atomic<int> m_refused { 0 };
    std::atomic<int> m_opens { 0 };
    std::atomic<int> m_deletes { 0 };
    std::atomic<int> m_syncedDeletes { 0 };
    std::atomic<int> m_readDelayUs { 0 };
    std::atomic<sqlite3_int64> m_sizeLimit { -1 };
    // Per op: how many more calls pass before failing (-1: never fail), and the code to fail with.
    std::atomic<int> m_writesLeft { -1 };
    std::atomic<int> m_syncsLeft { -1 };
    std::atomic<int> m_readsLeft { -1 };
    std::atomic<int> m_writeCode { SQLITE_IOERR_WRITE };
    std::atomic<int> m_syncCode { SQLITE_IOERR_FSYNC };
    std::atomic<int> m_readCode { SQLITE_IOERR_READ };
};

} // namespace tavrin::test
