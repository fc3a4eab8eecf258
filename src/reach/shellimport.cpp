#include "shellimport.h"

#include "session/storeclaim.h"
#include "store/importsources.h"
#include "store/notestore.h"

namespace tavrin::shell {

Result<ImportReport> importNotes(const QString &storePath, const QString &source)
{
    const Result<std::unique_ptr<StoreClaim>> claim = StoreClaim::take(storePath);
    if (!claim)
        return claim.error();
    // Closed before the claim: its descriptor's close would drop the engine's locks.
    Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(storePath);
    if (!store)
        return store.error();
    ImportJob job(**store, importing::readerFor(source));
    return job.runHere();
}

} // namespace tavrin::shell
