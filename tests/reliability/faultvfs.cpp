/*
 * Registers an SQLite VFS that sits on top of the default one and can make reads, writes and syncs
 * fail on demand. SQLite calls xOpen, which builds a wrapper file around the real one; later calls
 * on that file go through the Methods table, where they are refused, answered here or forwarded.
 * failAfter arms a countdown per kind of operation, refuse spends it on each call, and heal
 * disarms it. Those countdowns and the call counters belong to the FaultVfs object, so all files
 * opened through it share them.
 */
#include "faultvfs.h"

#include <thread>

namespace tavrin::test {

// The delay is loaded once, so the value tested is the value slept; zero or a negative number
// means no wait.
void FaultVfs::delayRead() const
{
    if (const int us = m_readDelayUs.load(); us > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}

namespace {

// The layer's open file: the platform's own file lives in the bytes right after it.
struct File
{
    // Must stay the first member: SQLite holds a sqlite3_file pointer, and the callbacks cast that
    // same address to File.
    sqlite3_file base;
    FaultVfs *owner;
    sqlite3_file *real;
};

sqlite3_file *Real(sqlite3_file *file)
{
    return reinterpret_cast<File *>(file)->real;
}

const sqlite3_io_methods *RealMethods(sqlite3_file *file)
{
    return Real(file)->pMethods;
}

// One constant table serves every open file, since what differs per file is kept in File. Version
// 3 is what makes SQLite look at xFetch and xUnfetch.
const sqlite3_io_methods Methods = {
    .iVersion = 3,
    .xClose = [](sqlite3_file *f) { return RealMethods(f)->xClose(Real(f)); },
    .xRead =
        [](sqlite3_file *f, void *buf, int amount, sqlite3_int64 offset) {
            FaultVfs *owner = reinterpret_cast<File *>(f)->owner;
            // The delay comes before the refusal check, so a read that is about to fail is slowed
            // as well.
            owner->delayRead();
            int code = SQLITE_OK;
            if (owner->refuse(FaultVfs::Op::Read, &code))
                return code;
            return RealMethods(f)->xRead(Real(f), buf, amount, offset);
        },
    .xWrite =
        [](sqlite3_file *f, const void *buf, int amount, sqlite3_int64 offset) {
            int code = SQLITE_OK;
            FaultVfs *owner = reinterpret_cast<File *>(f)->owner;
            if (owner->refuse(FaultVfs::Op::Write, &code))
                return code;
            // The limit is tested against the end of the write: 4096 bytes at offset 8192 are
            // checked as 12288. A write turned down here has already been counted by refuse and
            // has used up one allowed call.
            if (owner->pastLimit(offset + amount))
                return SQLITE_FULL;
            return RealMethods(f)->xWrite(Real(f), buf, amount, offset);
        },
    .xTruncate
    = [](sqlite3_file *f, sqlite3_int64 size) { return RealMethods(f)->xTruncate(Real(f), size); },
    .xSync =
        [](sqlite3_file *f, int flags) {
            int code = SQLITE_OK;
            if (reinterpret_cast<File *>(f)->owner->refuse(FaultVfs::Op::Sync, &code))
                return code;
            return RealMethods(f)->xSync(Real(f), flags);
        },
    .xFileSize
    = [](sqlite3_file *f, sqlite3_int64 *size) { return RealMethods(f)->xFileSize(Real(f), size); },
    .xLock = [](sqlite3_file *f, int level) { return RealMethods(f)->xLock(Real(f), level); },
    .xUnlock = [](sqlite3_file *f, int level) { return RealMethods(f)->xUnlock(Real(f), level); },
    .xCheckReservedLock
    = [](sqlite3_file *f, int *out) { return RealMethods(f)->xCheckReservedLock(Real(f), out); },
    .xFileControl = [](sqlite3_file *f, int op,
                       void *arg) { return RealMethods(f)->xFileControl(Real(f), op, arg); },
    .xSectorSize = [](sqlite3_file *f) { return RealMethods(f)->xSectorSize(Real(f)); },
    .xDeviceCharacteristics
    = [](sqlite3_file *f) { return RealMethods(f)->xDeviceCharacteristics(Real(f)); },
    .xShmMap =
        [](sqlite3_file *f, int region, int size, int extend, void volatile **out) {
            // A version 1 table ends before the shared-memory members, so the version has to be
            // tested before the pointer is read.
            const sqlite3_io_methods *m = RealMethods(f);
            return m->iVersion >= 2 && m->xShmMap ? m->xShmMap(Real(f), region, size, extend, out)
                                                  : SQLITE_IOERR_SHMMAP;
        },
    .xShmLock =
        [](sqlite3_file *f, int offset, int n, int flags) {
            const sqlite3_io_methods *m = RealMethods(f);
            return m->iVersion >= 2 && m->xShmLock ? m->xShmLock(Real(f), offset, n, flags)
                                                   : SQLITE_IOERR_SHMLOCK;
        },
    .xShmBarrier =
        [](sqlite3_file *f) {
            const sqlite3_io_methods *m = RealMethods(f);
            if (m->iVersion >= 2 && m->xShmBarrier)
                m->xShmBarrier(Real(f));
        },
    .xShmUnmap =
        [](sqlite3_file *f, int deleteFlag) {
            const sqlite3_io_methods *m = RealMethods(f);
            return m->iVersion >= 2 && m->xShmUnmap ? m->xShmUnmap(Real(f), deleteFlag) : SQLITE_OK;
        },
    // No memory-mapped reads: every page goes through xRead, where nothing is hidden.
    .xFetch =
        [](sqlite3_file *, sqlite3_int64, int, void **out) {
            *out = nullptr;
            // SQLITE_OK with a null pointer means "no mapping available", not an error, and SQLite
            // then falls back to xRead.
            return SQLITE_OK;
        },
    .xUnfetch = [](sqlite3_file *, sqlite3_int64, void *) { return SQLITE_OK; },
};

FaultVfs *Owner(sqlite3_vfs *vfs)
{
    return static_cast<FaultVfs *>(vfs->pAppData);
}

} // namespace

// The registered structure points back to this object and to the text of m_name, so the object
// must stay at its address while registered. Without a default VFS nothing is set up or
// registered.
FaultVfs::FaultVfs(std::string vfsName)
    : m_name(std::move(vfsName))
    , m_base(sqlite3_vfs_find(nullptr))
{
    if (!m_base)
        return;
    m_vfs.iVersion = 2;
    // SQLite allocates this many bytes per file, so there must be room for File and, right behind
    // it, for the base VFS's own structure.
    m_vfs.szOsFile = int(sizeof(File)) + m_base->szOsFile;
    m_vfs.mxPathname = m_base->mxPathname;
    m_vfs.zName = m_name.c_str();
    m_vfs.pAppData = this;
    m_vfs.xOpen = [](sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags,
                     int *outFlags) {
        FaultVfs *self = Owner(vfs);
        auto *f = reinterpret_cast<File *>(file);
        f->owner = self;
        f->real = reinterpret_cast<sqlite3_file *>(f + 1);
        const int rc = self->m_base->xOpen(self->m_base, name, f->real, flags, outFlags);
        // Without methods of its own the file must not be closed through ours either.
        file->pMethods = f->real->pMethods ? &Methods : nullptr;
        // Failed opens are not counted, whereas deletes are counted before the base VFS has
        // answered.
        if (rc == SQLITE_OK)
            ++self->m_opens;
        return rc;
    };
    m_vfs.xDelete = [](sqlite3_vfs *vfs, const char *name, int syncDir) {
        ++Owner(vfs)->m_deletes;
        if (syncDir)
            ++Owner(vfs)->m_syncedDeletes;
        return Owner(vfs)->m_base->xDelete(Owner(vfs)->m_base, name, syncDir);
    };
    m_vfs.xAccess = [](sqlite3_vfs *vfs, const char *name, int flags, int *out) {
        return Owner(vfs)->m_base->xAccess(Owner(vfs)->m_base, name, flags, out);
    };
    m_vfs.xFullPathname = [](sqlite3_vfs *vfs, const char *name, int n, char *out) {
        return Owner(vfs)->m_base->xFullPathname(Owner(vfs)->m_base, name, n, out);
    };
    m_vfs.xDlOpen = [](sqlite3_vfs *vfs, const char *name) {
        return Owner(vfs)->m_base->xDlOpen(Owner(vfs)->m_base, name);
    };
    m_vfs.xDlError = [](sqlite3_vfs *vfs, int n, char *out) {
        Owner(vfs)->m_base->xDlError(Owner(vfs)->m_base, n, out);
    };
    m_vfs.xDlSym = [](sqlite3_vfs *vfs, void *handle, const char *symbol) {
        return Owner(vfs)->m_base->xDlSym(Owner(vfs)->m_base, handle, symbol);
    };
    m_vfs.xDlClose = [](sqlite3_vfs *vfs, void *handle) {
        Owner(vfs)->m_base->xDlClose(Owner(vfs)->m_base, handle);
    };
    m_vfs.xRandomness = [](sqlite3_vfs *vfs, int n, char *out) {
        return Owner(vfs)->m_base->xRandomness(Owner(vfs)->m_base, n, out);
    };
    m_vfs.xSleep = [](sqlite3_vfs *vfs, int us) {
        return Owner(vfs)->m_base->xSleep(Owner(vfs)->m_base, us);
    };
    m_vfs.xCurrentTime = [](sqlite3_vfs *vfs, double *out) {
        return Owner(vfs)->m_base->xCurrentTime(Owner(vfs)->m_base, out);
    };
    m_vfs.xGetLastError = [](sqlite3_vfs *vfs, int n, char *out) {
        return Owner(vfs)->m_base->xGetLastError(Owner(vfs)->m_base, n, out);
    };
    m_vfs.xCurrentTimeInt64 = [](sqlite3_vfs *vfs, sqlite3_int64 *out) {
        sqlite3_vfs *base = Owner(vfs)->m_base;
        if (base->iVersion >= 2 && base->xCurrentTimeInt64)
            return base->xCurrentTimeInt64(base, out);
        // Fallback for a base without the integer clock: days become milliseconds at 86400000 a
        // day, so 2440587.5 gives 210866760000000.
        double days = 0;
        const int rc = base->xCurrentTime(base, &days);
        *out = sqlite3_int64(days * 86400000.0);
        return rc;
    };
    // The 0 keeps the existing default VFS in place, so a connection has to ask for this one by
    // name.
    m_registered = sqlite3_vfs_register(&m_vfs, 0) == SQLITE_OK;
}

FaultVfs::~FaultVfs()
{
    // Files opened through this layer keep a pointer to this object, so they must be closed before
    // it is destroyed.
    if (m_registered)
        sqlite3_vfs_unregister(&m_vfs);
}

// With after = 2, two more calls pass and the third and later ones return code; 0 fails the very
// next call. The code is stored before the count, so a thread that sees the new count also finds
// its code.
void FaultVfs::failAfter(Op op, int after, int code)
{
    if (op == Op::Write) {
        m_writeCode = code;
        m_writesLeft = after;
    } else if (op == Op::Sync) {
        m_syncCode = code;
        m_syncsLeft = after;
    } else {
        m_readCode = code;
        m_readsLeft = after;
    }
}

// A count of -1 is neither counted down nor refused. The read delay and the call counters keep
// their values.
void FaultVfs::heal()
{
    m_writesLeft = -1;
    m_syncsLeft = -1;
    m_readsLeft = -1;
    m_sizeLimit = -1;
}

bool FaultVfs::refuse(Op op, int *code)
{
    std::atomic<int> &left = op == Op::Write ? m_writesLeft
        : op == Op::Sync                     ? m_syncsLeft
                                             : m_readsLeft;
    // Counted before the decision, so refused calls are included in the totals.
    ++(op == Op::Write ? m_writes : op == Op::Sync ? m_syncs : m_reads);
    // A failed exchange reloads n. If two threads meet at 1, one swaps it to 0 and passes with n
    // still 1; the other reloads 0 and is refused.
    int n = left.load();
    // Count down while calls are still allowed; once at 0 every call fails.
    while (n > 0 && !left.compare_exchange_weak(n, n - 1)) { }
    if (n != 0)
        return false;
    *code = op == Op::Write ? m_writeCode.load()
        : op == Op::Sync    ? m_syncCode.load()
                            : m_readCode.load();
    ++m_refused;
    return true;
}

} // namespace tavrin::test
