#include "runningcopy.h"

#include "reach/newnote.h"
#include "session/session.h"

#include <QGuiApplication>
#include <QWidget>

namespace tavrin {

RunningCopy::RunningCopy(const QString &storePath, QWidget &window, Session &session)
    : m_server(
        storePath,
        { [&window](const QString &token) { bringToFront(window, token); },
          [&session](const QString &text) { return session.addNote(withStoreLineEnds(text)); } })
{
    m_listening = m_server.listen();
}

void bringToFront(QWidget &window, const QString &token)
{
    if (window.isMinimized())
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    // Qt's Wayland shell takes the token from the environment when asked to activate.
    const bool wayland = QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
    if (wayland && !token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    window.activateWindow();
    if (wayland)
        qunsetenv("XDG_ACTIVATION_TOKEN");
}

} // namespace tavrin
