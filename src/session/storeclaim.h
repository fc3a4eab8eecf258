#pragma once
// The claim of one Tavrin on one store, so that a second copy on the same store is turned away
// before it writes anything. The lock belongs to the store file itself: an open-file-description
// lock on one byte far past anything SQLite locks or stores, so that every copy that opens the
// file finds it, under any of its names and whatever its environment (HOME, XDG folders, user).
// A lock on a file named by the store's device and inode in the state folder (else the runtime
// folder) stays as a second line. Both are the kernel's: they go with the process, however that
// ends.

#include "store/error.h"

#include <QString>
#include <memory>

namespace tavrin {

class StoreClaim
{
public:
    // Held until destroyed. StoreOpenElsewhere while another live copy holds it. A store that
    // can only be read is claimed shared, and only while no other copy has it at all: neither
    // copy can write it, but one window stays one window. StoreUnguarded when neither the store
    // nor any folder can hold a lock. A store that cannot be reached is not claimed: its open
    // says what is wrong.
    //
    // The store's descriptor stays open while the claim lives, and closing it drops every
    // fcntl lock this process holds on the file, SQLite's too: the claim must outlive every
    // connection of the process on that store.
    static Result<std::unique_ptr<StoreClaim>> take(const QString &storePath);
    // Whether another copy holds the store's own lock now; asked without taking it.
    static bool heldElsewhere(const QString &storePath);
    ~StoreClaim();
    StoreClaim(const StoreClaim &) = delete;
    StoreClaim &operator=(const StoreClaim &) = delete;

    // The store's own lock is held.
    bool held() const { return m_storeFd >= 0; }
    // The state-folder lock's file; empty when none could be kept.
    QString path() const { return m_path; }

    // The byte of the store file the claim locks: 2^62, far beyond SQLite's own lock bytes
    // (0x40000000-0x400001FF) and beyond the largest database SQLite can make (2^48 bytes), so
    // it never meets the engine's locks nor its data.
    static constexpr qint64 LockOffset = qint64(1) << 62;

private:
    StoreClaim() = default;
    int m_storeFd = -1;
    int m_fd = -1;
    QString m_path;
};

} // namespace tavrin
