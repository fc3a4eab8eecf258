#pragma once
// The claim of one Tavrin on one store: a lock file in the state folder, so that a second copy
// on the same store is turned away before it writes anything. A copy that was killed leaves a
// lock whose process is gone; the next start takes it over.

#include "store/error.h"

#include <QString>
#include <memory>

class QLockFile;

namespace tavrin {

class StoreClaim
{
public:
    // Held until destroyed. StoreOpenElsewhere while another live copy holds it. When the state
    // folder cannot hold a lock, the store opens unguarded rather than not at all.
    static Result<std::unique_ptr<StoreClaim>> take(const QString &storePath);
    ~StoreClaim();
    StoreClaim(const StoreClaim &) = delete;
    StoreClaim &operator=(const StoreClaim &) = delete;

    bool held() const { return m_lock != nullptr; }

private:
    StoreClaim() = default;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace tavrin
