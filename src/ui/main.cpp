#include "capturewindow.h"
#include "commandline.h"
#include "displayguard.h"
#include "messages.h"
#include "notesfoldersetting.h"
#include "qttranslations.h"
#include "reach/newnote.h"
#include "reach/secondstart.h"
#include "runningcopy.h"
#include "screenmessageboxes.h"
#include "session/findcontroller.h"
#include "shellstart.h"
#include "startup.h"
#include "store/storelocation.h"
#include "trayicon.h"
#include "wordeddialogs.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// What a start without a display says: on Wayland without Qt's plugin for it, that. Whether
// Qt has the plugin is Qt's own word: the platform plugins its message says it found, wherever
// it looked for them (its plugin folders, qt.conf, QT_PLUGIN_PATH).
QByteArray noDisplayLine(const QString &qtMessage)
{
    const bool wayland
        = qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("DISPLAY");
    static const QRegularExpression available(
        QStringLiteral(R"(Available platform plugins are: ([^\n]*)\.)"));
    const QStringList found = available.match(qtMessage).captured(1).split(QStringLiteral(", "));
    const bool plugin = std::any_of(found.cbegin(), found.cend(), [](const QString &key) {
        return key.startsWith(QStringLiteral("wayland"));
    });
    if (wayland && !plugin)
        return tavrin::messages::noWaylandPlugin().toLocal8Bit();
    return tavrin::messages::noDisplay().toLocal8Bit();
}

} // namespace

int main(int argc, char *argv[])
{
    // Before QApplication, which needs a display: --help and --version must not.
    const tavrin::CommandLine commandLine(tavrin::argumentsOf(argc, argv));
    if (const std::optional<int> code = commandLine.exitCode()) {
        std::fputs(commandLine.output().toLocal8Bit().constData(), *code == 0 ? stdout : stderr);
        return *code;
    }

    if (commandLine.mode() != tavrin::CommandLine::Mode::Window
        && commandLine.mode() != tavrin::CommandLine::Mode::Capture)
        return tavrin::runWithoutWindow(commandLine, argc, argv);

    // The launcher's token for this start's window, or for the running copy's.
    const QString activationToken = qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN")
        ? qEnvironmentVariable("XDG_ACTIVATION_TOKEN")
        : qEnvironmentVariable("DESKTOP_STARTUP_ID");
    tavrin::DisplayGuard displayGuard(noDisplayLine);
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
    if (commandLine.mode() == tavrin::CommandLine::Mode::Capture) {
        tavrin::WordedDialogs dialogs(boxes);
        tavrin::CaptureWindow capture(
            [&store = *store](const QString &text) { return tavrin::addNewNote(store, text); },
            dialogs);
        capture.show();
        return app.exec();
    }
    // A window on this store already: it comes to the front instead.
    if (tavrin::handOverToWindow(*store, activationToken))
        return 0;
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
    // From now on a second start hands over to this window.
    const tavrin::RunningCopy runningCopy(*store, *program->window, *program->session);
    tavrin::WordedDialogs trayDialogs(boxes);
    const tavrin::TrayIcon tray(*program->window, *program->session, trayDialogs);
    program->session->checkStoreInBackground();
    // Find's index loads in the background once the start is over, so that the first search
    // need not wait for it.
    QTimer::singleShot(tavrin::FindController::PrepareAfterMs, program->window.get(),
                       [&session = *program->session] { session.find().prepare(); });
    const int status = app.exec();
    // An end the store refused: the text waits in the recovery copy.
    return status != 0 ? status : program->window->exitCode();
}
