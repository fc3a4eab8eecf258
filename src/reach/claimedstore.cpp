#include "claimedstore.h"

namespace tavrin {

Result<ClaimedStore> ClaimedStore::open(const QString &storePath)
{
    Result<std::unique_ptr<StoreClaim>> claim = StoreClaim::take(storePath);
    if (!claim)
        return claim.error();
    Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(storePath);
    if (!store)
        return store.error();
    return ClaimedStore { std::move(*claim), std::move(*store) };
}

} // namespace tavrin
