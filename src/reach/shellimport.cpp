/*
 * Runs an import in one call, under a claim held until the report is returned.
 */
#include "shellimport.h"

#include "claimedstore.h"
#include "store/importsources.h"

namespace tavrin::shell {

Result<ImportReport> importNotes(const QString &storePath, const QString &source)
{
    const Result<ClaimedStore> claimed = ClaimedStore::open(storePath);
    if (!claimed)
        return claimed.error();
    // claimed is declared first, so the store outlives the job.
    ImportJob job(*claimed->store, importing::readerFor(source));
    return job.runHere();
}

} // namespace tavrin::shell
