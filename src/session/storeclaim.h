#pragma once
// The claim of one Tavrin on one store: a lock on a file named by the store file's device and
// inode, so that a second copy on the same store, under any of its names, is turned away before
// it writes anything. The lock is the kernel's (flock): it goes with the process, however that
// ends.

#include "store/error.h"

#include <QString>
#include <memory>

namespace tavrin {

class StoreClaim
{
public:
    // Held until destroyed. StoreOpenElsewhere while another live copy holds it. The lock goes
    // to the state folder, else the runtime folder; StoreUnguarded when neither can hold it.
    // A store that cannot be reached is not claimed: its open says what is wrong.
    static Result<std::unique_ptr<StoreClaim>> take(const QString &storePath);
    ~StoreClaim();
    StoreClaim(const StoreClaim &) = delete;
    StoreClaim &operator=(const StoreClaim &) = delete;

    bool held() const { return m_fd >= 0; }
    QString path() const { return m_path; }

private:
    StoreClaim() = default;
    int m_fd = -1;
    QString m_path;
};

} // namespace tavrin
