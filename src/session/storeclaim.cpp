#include "storeclaim.h"

#include "statefolder.h"

#include <QLockFile>

namespace tavrin {

StoreClaim::~StoreClaim() = default;

Result<std::unique_ptr<StoreClaim>> StoreClaim::take(const QString &storePath)
{
    std::unique_ptr<StoreClaim> claim(new StoreClaim);
    const Result<QString> folder = stateFolder::ensure();
    if (!folder) {
        qWarning("no lock for %s: cannot use %s", qPrintable(storePath),
                 qPrintable(folder.error().path));
        return claim;
    }
    auto lock = std::make_unique<QLockFile>(*folder + u'/' + stateFolder::storeTag(storePath)
                                            + QStringLiteral(".lock"));
    // Only a live owner counts, however long it has held the lock.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        claim->m_lock = std::move(lock);
        return claim;
    }
    if (lock->error() == QLockFile::LockFailedError)
        return Error(Error::Kind::StoreOpenElsewhere, storePath);
    qWarning("no lock for %s: the lock file cannot be made", qPrintable(storePath));
    return claim;
}

} // namespace tavrin
