#pragma once
// A second start on a store that a window of this user's has open: that window comes to the
// front and this start ends. A window that holds the store but does not listen yet is still
// starting, and is waited for a while.

#include "handover.h"

#include <QString>

namespace tavrin {

// The running window to the front (token: the launcher's activation token, or empty); false
// when no other copy holds the store, or none answered within startingWaitMs: the start then
// goes on, and the claim decides.
bool handOverToWindow(const QString &storePath, const QString &token,
                      int startingWaitMs = handover::StartingWaitMs);

} // namespace tavrin
