#include "runningcopy.h"

#include "reach/newnote.h"
#include "session/session.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace tavrin {

RunningCopy::RunningCopy(const QString &storePath, QWidget &window, Session &session)
    : m_server(storePath,
               { [&window](const QString &token) { bringToFront(window, token); },
                 // Answered before the list is read again, which at a million notes takes longer
                 // than the whole hand-over may.
                 [&session](const QString &text) {
                     return session.addNote(withStoreLineEnds(text), Session::ListUpdate::Soon);
                 } })
{
    m_listening = m_server.listen();
}

namespace {

xcb_atom_t atomOf(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Qt asks for the focus with the time of the last event it saw, which the server ignores once
// anything took the focus later; this asks as the launcher did: with its time, from its startup
// id ("..._TIME<n>"), else now, as a pager would. A window manager decides; without one the
// window takes the focus itself.
void activateOnX11(QWidget &window, const QString &token)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *c = x11->connection();
    const auto id = xcb_window_t(window.winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    static const QRegularExpression launcherTime(QStringLiteral("_TIME(\\d+)$"));
    const QRegularExpressionMatch time = launcherTime.match(token);

    const xcb_atom_t check = atomOf(c, "_NET_SUPPORTING_WM_CHECK");
    xcb_get_property_reply_t *wm = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool managed = wm && xcb_get_property_value_length(wm) > 0;
    std::free(wm);
    if (managed) {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = atomOf(c, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = time.hasMatch() ? 1 : 2;
        event.data.data32[1] = time.hasMatch() ? time.captured(1).toUInt() : XCB_CURRENT_TIME;
        xcb_send_event(c, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&event));
    } else {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    }
    xcb_flush(c);
}

} // namespace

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
    if (QGuiApplication::platformName() == u"xcb")
        activateOnX11(window, token);
}

} // namespace tavrin
