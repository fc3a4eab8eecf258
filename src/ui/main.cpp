#include "commandline.h"
#include "displayguard.h"
#include "messages.h"
#include "notesfoldersetting.h"
#include "qttranslations.h"
#include "screenmessageboxes.h"
#include "session/findcontroller.h"
#include "startup.h"
#include "store/storelocation.h"
#include "wordeddialogs.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    // Before QApplication, which needs a display: --help and --version must not.
    const tavrin::CommandLine commandLine(tavrin::argumentsOf(argc, argv));
    if (const std::optional<int> code = commandLine.exitCode()) {
        std::fputs(commandLine.output().toLocal8Bit().constData(), *code == 0 ? stdout : stderr);
        return *code;
    }

    tavrin::DisplayGuard displayGuard(tavrin::messages::noDisplay().toLocal8Bit());
    QApplication app(argc, argv);
    displayGuard.passed();
    // Ties the window to the desktop entry, so a desktop shows one program with its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(TAVRIN_APP_ID));
    tavrin::loadQtTranslations();
    tavrin::ScreenMessageBoxes boxes;
    const tavrin::Result<QString> store
        = tavrin::locateStore(commandLine.store(), QCoreApplication::applicationDirPath());
    if (!store) {
        tavrin::WordedDialogs(boxes).report(store.error());
        return 1;
    }
    const std::unique_ptr<tavrin::Program> program
        = tavrin::StartUp(boxes, *store, {}, tavrin::UnattendedEnds::Handled);
    if (!program)
        return 1;
    // A signal while a start-up message was open.
    if (program->window->ended())
        return program->window->exitCode();
    // --notes-folder for this start only, else the folder chosen for this store.
    const QString notesFolder = commandLine.notesFolder();
    program->session->setNotesFolder(
        notesFolder.isEmpty() ? tavrin::notesFolderSetting::load(*store) : notesFolder);
    program->window->show();
    program->session->checkStoreInBackground();
    // Find's index loads in the background once the start is over, so that the first search
    // need not wait for it.
    QTimer::singleShot(tavrin::FindController::PrepareAfterMs, program->window.get(),
                       [&session = *program->session] { session.find().prepare(); });
    const int status = app.exec();
    // An end the store refused: the text waits in the recovery copy.
    return status != 0 ? status : program->window->exitCode();
}
