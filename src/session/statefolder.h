#pragma once
// The user's own folder for what belongs to no store file: each store's lock and recovery copy,
// in $XDG_STATE_HOME/tavrin (else ~/.local/state/tavrin), so a read-only store folder stops
// neither. Recovery copies are named by a hash of the store's canonical path, locks by the
// store file itself (device and inode).

#include "store/error.h"

#include <QString>
#include <optional>

namespace tavrin::stateFolder {

// The folder, made (mode 0700) when missing. Unusable when it cannot be made or written, is not
// the user's own, or is a symbolic link: nothing is written through one.
Result<QString> ensure();
// $XDG_RUNTIME_DIR/tavrin, made and checked the same way: where locks go when the state folder
// is unusable.
Result<QString> ensureRuntime();
// The name stem of a store's recovery copy: one per store file, however its path is written.
QString storeTag(const QString &storePath);
// The name stem of a store's lock: the same for every name of the file, hard links too. None
// when the file cannot be reached.
std::optional<QString> lockTag(const QString &storePath);

} // namespace tavrin::stateFolder
