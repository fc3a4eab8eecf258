#include "startup.h"

#include "messageboxes.h"
#include "messages.h"

#include <QDir>
#include <QFileInfo>

namespace tavrin {

std::unique_ptr<Program> StartUp(MessageBoxes &boxes, const QString &storePath,
                                 const NoteStore::OpenOptions &options)
{
    const QFileInfo store(storePath);
    const QString folder = store.absolutePath();
    if (!QDir::setCurrent(folder)) {
        const messages::Message m
            = messages::error(Error(Error::Kind::StoreFolderUnusable, store.absoluteFilePath()));
        boxes.inform(m.text, m.details);
        return nullptr;
    }
    auto program = std::make_unique<Program>();
    program->window = std::make_unique<MainWindow>(boxes);
    Result<std::unique_ptr<Session>> session
        = Session::openUnfilled(store.absoluteFilePath(), program->window->ports(), options);
    // The list pane is closed at start, so its rows can wait for the window's first paint;
    // unless unsaved text must first find its note among them.
    if (session && (*session)->hasUnsavedCopy()) {
        if (const Result<> filled = (*session)->fillList(); !filled)
            session = filled.error();
    }
    if (!session) {
        const messages::Message m = messages::error(session.error());
        boxes.inform(m.text, m.details);
        return nullptr;
    }
    program->session = std::move(*session);
    program->window->Load(*program->session, folder);
    for (const Error &warning : program->session->warnings()) {
        const messages::Message m = messages::error(warning);
        boxes.inform(m.text, m.details);
    }
    if (const std::optional<Error> &unusable = program->session->recoveryUnusable()) {
        const messages::Message m = messages::error(*unusable);
        boxes.inform(m.text, m.details);
    }
    program->session->restoreUnsaved();
    return program;
}

} // namespace tavrin
