#include "startup.h"

#include "termsignal.h"
#include "wordeddialogs.h"

#include <QDir>
#include <QFileInfo>

namespace tavrin {

std::unique_ptr<Program> StartUp(MessageBoxes &boxes, const QString &storePath,
                                 const NoteStore::OpenOptions &options, UnattendedEnds ends)
{
    WordedDialogs dialogs(boxes);
    const QFileInfo store(storePath);
    const QString folder = store.absolutePath();
    if (!QDir::setCurrent(folder)) {
        dialogs.report(Error(Error::Kind::StoreFolderUnusable, store.absoluteFilePath()));
        return nullptr;
    }
    auto program = std::make_unique<Program>();
    program->window = std::make_unique<MainWindow>(boxes);
    // A message below runs an event loop of its own, where a signal must end the program too.
    if (ends == UnattendedEnds::Handled)
        saveOnSessionEnd(*program->window);
    Result<std::unique_ptr<Session>> session
        = Session::openUnfilled(store.absoluteFilePath(), program->window->ports(), options);
    // The list pane is closed at start, so its rows can wait for the window's first paint;
    // unless unsaved text must first find its note among them.
    if (session && (*session)->hasUnsavedCopy()) {
        if (const Result<> filled = (*session)->fillList(); !filled)
            session = filled.error();
    }
    if (!session) {
        dialogs.report(session.error());
        return nullptr;
    }
    program->session = std::move(*session);
    program->window->Load(*program->session, folder);
    for (const Error &warning : program->session->warnings()) {
        dialogs.report(warning);
        if (program->window->ended())
            return program;
    }
    if (const std::optional<Error> &unusable = program->session->recoveryUnusable()) {
        dialogs.report(*unusable);
        if (program->window->ended())
            return program;
    }
    program->session->restoreUnsaved();
    return program;
}

} // namespace tavrin
