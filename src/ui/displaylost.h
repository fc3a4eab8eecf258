#pragma once
// The end of the Wayland display. When the compositor goes, Qt's Wayland plugin warns and ends
// the process with _exit(), which skips what exit() runs; the X plugin ends with exit(), which
// lets the recovery copy catch up with the editor first. This makes the Wayland end an exit()
// too, so that losing either display keeps the unsaved text alike.

namespace tavrin {

// After QApplication; on other platforms it does nothing.
void exitOnLostDisplay();

} // namespace tavrin
