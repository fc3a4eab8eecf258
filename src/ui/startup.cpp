#include "startup.h"

#include "messageboxes.h"
#include "messages.h"

#include <QDir>

namespace tavrin {

std::unique_ptr<Program> StartUp(MessageBoxes &boxes, const QString &programFolder,
                                 const NoteStore::OpenOptions &options)
{
    if (!QDir::setCurrent(programFolder)) {
        boxes.inform(messages::error(Error(Error::Kind::ProgramFolderUnusable, programFolder)));
        return nullptr;
    }
    auto program = std::make_unique<Program>();
    program->window = std::make_unique<MainWindow>(boxes);
    Result<std::unique_ptr<Session>> session = Session::open(
        QDir(programFolder).filePath(NoteStore::FileName), program->window->ports(), options);
    if (!session) {
        boxes.inform(messages::error(session.error()));
        return nullptr;
    }
    program->session = std::move(*session);
    program->window->Load(*program->session, programFolder);
    return program;
}

} // namespace tavrin
