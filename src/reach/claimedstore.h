#pragma once
// The store as a command-line copy of the program writes it: claimed first, so that no window
// writes it meanwhile, then opened.

#include "session/storeclaim.h"
#include "store/notestore.h"

#include <memory>

namespace tavrin {

struct ClaimedStore
{
    // StoreOpenElsewhere while a window holds the store; the open's error when it cannot open.
    static Result<ClaimedStore> open(const QString &storePath);

    // Before the store, so destroyed after it: the claim's descriptor, closed, would drop the
    // engine's locks.
    std::unique_ptr<StoreClaim> claim;
    std::unique_ptr<NoteStore> store;
};

} // namespace tavrin
