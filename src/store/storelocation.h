#pragma once
// Where the program's store is: a path named on the command line, a db.mdb beside the program,
// or else the user's own store in their data folder, made empty the first time it is needed.

#include "error.h"

#include <QString>

namespace tavrin {

// The absolute path of the store to open, the first of: explicitStore (relative to the current
// folder) when not empty, which is never created; programFolder/db.mdb when a file or link is
// there; the per-user store, made when missing (StoreUncreatable when it cannot be,
// StoreFolderBlocked when something not a folder stands where one must be). The store is only
// found here: opening it makes every check.
Result<QString> locateStore(const QString &explicitStore, const QString &programFolder);

// $XDG_DATA_HOME/tavrin/db.mdb, which is ~/.local/share/tavrin/db.mdb by default.
QString perUserStorePath();

// Makes an empty store at path, readable by its owner only, in a folder of the owner's (made
// 0700 with any missing parents), whatever the umask. The store is written under a temporary
// name and then renamed, so path never holds a half-made store, and a file or link already at
// path, or one that appears meanwhile, is left as it is and counts as success.
Result<> createPrivateStore(const QString &path);

} // namespace tavrin
