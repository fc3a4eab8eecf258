#pragma once
// The user's own folder for what belongs to no store file: each store's lock and recovery copy,
// in $XDG_STATE_HOME/tavrin (else ~/.local/state/tavrin), so a read-only store folder stops
// neither. Files there are named by a hash of the store's canonical path.

#include "store/error.h"

#include <QString>

namespace tavrin::stateFolder {

// The folder, made (mode 0700) when missing.
Result<QString> ensure();
// The name stem of a store's files in the folder: one per store file, however it is reached.
QString storeTag(const QString &storePath);

} // namespace tavrin::stateFolder
