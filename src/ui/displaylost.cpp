#include "displaylost.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace tavrin {

namespace {

QtMessageHandler previous = nullptr;

// The plugin's last words before its _exit(1): a broken connection, or a protocol error.
bool IsLostDisplay(QtMsgType type, const QString &message)
{
    return type == QtWarningMsg && message.startsWith(u"The Wayland connection ");
}

void Handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previous)
        previous(type, context, message);
    if (!IsLostDisplay(type, message))
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread())
        std::exit(1);
    // The plugin's own event thread saw it first: the exit belongs to the GUI thread, which owns
    // the editor the copy reads. This thread waits for it, as returning would _exit() now.
    QMetaObject::invokeMethod(
        app, [] { std::exit(1); }, Qt::QueuedConnection);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    ::_exit(1);
}

} // namespace

void exitOnLostDisplay()
{
    if (QGuiApplication::platformName().startsWith(u"wayland"))
        previous = qInstallMessageHandler(Handler);
}

} // namespace tavrin
