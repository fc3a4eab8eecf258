#pragma once
// Start-up of the program, as main() and the benchmarks run it: the program folder becomes the
// current folder, the store there opens, and the main window is built on it.

#include <QString>
#include <memory>

namespace tavrin {

class Dialogs;
class MainWindow;

// The window, not yet shown; null when the folder or the store is unusable, after the user was
// told why through dialogs (which must outlive the window).
std::unique_ptr<MainWindow> StartUp(Dialogs &dialogs, const QString &programFolder);

} // namespace tavrin
