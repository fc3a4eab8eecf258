#pragma once
// Where the program's own windows open: centred over the main window, not where the platform
// happens to put a new window (a screen's corner, with no window manager).

class QWidget;

namespace tavrin {

// Moves window, a top-level about to be shown, so that it is centred over over's window, kept
// inside the available part of that window's screen. Where the platform places windows itself
// (Wayland), the move has no effect.
void centreOver(QWidget &window, const QWidget &over);

} // namespace tavrin
