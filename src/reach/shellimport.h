#pragma once
// --import from a shell: another program's notes (store/importsources.h) into the store, with no
// window, the store claimed as a window claims it.

#include "store/importjob.h"

#include <QString>

namespace tavrin::shell {

// What the import did; a store that cannot be claimed or opened is the error.
Result<ImportReport> importNotes(const QString &storePath, const QString &source);

} // namespace tavrin::shell
