#pragma once
// One verified copy of a store: written with the engine's online backup from a read connection
// of its own, a few hundred pages a step, so that no step holds the store long; then checked
// (integrity_check and the note count) before it takes its name.

#include "engine.h"
#include "error.h"

#include <QString>

#include <functional>
#include <optional>

namespace tavrin::backups {

inline constexpr int PagesPerStep = 256;

// Writes the copy to target (a file that must not be there yet: made 0600, never through a
// link) and checks it; the notes it holds. pause runs between steps (it sleeps a little, so a
// save gets the store) and returns false to give up. On any failure nothing stays at target:
// BackupFailed, with the engine's refusal (a full disk says DiskFull), or BackupCheckFailed.
Result<qint64> writeCopy(const StoreAddress &store, const QString &target,
                         const std::function<bool()> &pause);

// The same in its parts, for a copy written through the store's own connection on its thread
// (DailyBackup): the file the copy is written to (.NAME.part beside target, 0600, never through
// a link); the target's connection set for one fast write; then the part checked (its notes
// against sourceNotes when given), synced and named target. A failed finish, or dropPart,
// leaves nothing.
Result<QString> makePart(const QString &target);
Result<> prepareTarget(const Connection &copy, const QString &target);
Result<qint64> finishCopy(const QString &part, const QString &target,
                          std::optional<qint64> sourceNotes);
void dropPart(const QString &part);

// The copy's notes after an integrity_check; BackupCheckFailed when it is not whole.
Result<qint64> checkCopy(const QString &path);
// How many notes the copy holds (-1 when it cannot be read), without a check.
qint64 noteCount(const QString &path);

} // namespace tavrin::backups
