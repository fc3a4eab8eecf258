#pragma once
// Start-up of the program, as main(), the window tests and the benchmarks run it: the store's
// folder becomes the current folder, the store opens as a session, and the main window is built
// on it; text a crash left unsaved comes back into the editor.

#include "mainwindow.h"
#include "session/session.h"

#include <QString>
#include <memory>

namespace tavrin {

class MessageBoxes;

// The running program: the window and the session it shows. The window goes first.
struct Program
{
    std::unique_ptr<Session> session;
    std::unique_ptr<MainWindow> window;
};

// Who ends the session when no one closes the window (signals, the window destroyed, the
// application quitting): the program hands these to the window (saveOnSessionEnd) before any
// start-up message is shown, so that they end it there too; tests may leave them to themselves.
enum class UnattendedEnds : bool { Left, Handled };

// The program on the store at storePath (as locateStore found it), its window not yet shown; the
// hidden import items read the store's folder. Null when the folder or the store is unusable,
// after the user was told why through boxes (which must outlive the program). When an unattended
// end came while a start-up message was open, the window has already ended (MainWindow::ended).
std::unique_ptr<Program> StartUp(MessageBoxes &boxes, const QString &storePath,
                                 const NoteStore::OpenOptions &options = {},
                                 UnattendedEnds ends = UnattendedEnds::Left);

} // namespace tavrin
