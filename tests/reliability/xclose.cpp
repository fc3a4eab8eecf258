// Asks a window to close as a window manager does (WM_PROTOCOLS / WM_DELETE_WINDOW), timed
// against the window's start, for the tests on the real program. It watches the root window of
// $DISPLAY and says "ready" on stdout once it does.
//
//   xclose created       asks each top-level window to close as soon as it is created (before
//                        it is mapped); goes on until killed
//   xclose mapped MS     asks the first top-level window mapped, MS milliseconds after it was
//                        mapped, then ends
//
// Each request is followed by a round trip before anything else: an X server drops the requests
// of a client that hung up before it read them, which happens when the server is busy (as it is
// while a new window is mapped and painted), so a sender that ends at once loses its close.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

namespace {

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t Atom(xcb_connection_t *c, std::string_view name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void Say(const char *what, xcb_window_t window)
{
    std::printf("%s %u\n", what, unsigned(window));
    std::fflush(stdout);
}

// The close request, and a round trip that returns once the server has handled it.
bool AskToClose(xcb_connection_t *c, xcb_window_t window, xcb_atom_t protocols,
                xcb_atom_t deleteWindow)
{
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols;
    event.data.data32[0] = deleteWindow;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // No event mask: the event goes to the client that made the window.
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    const Reply<xcb_get_input_focus_reply_t> synced(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return synced != nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    const bool atCreation = argc == 2 && std::string_view(argv[1]) == "created";
    if (!atCreation && !(argc == 3 && std::string_view(argv[1]) == "mapped")) {
        std::fputs("usage: xclose created | xclose mapped MS\n", stderr);
        return 2;
    }
    const int delayMs = atCreation ? 0 : std::atoi(argv[2]);
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fputs("xclose: cannot reach the display\n", stderr);
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = Atom(c, "WM_DELETE_WINDOW");
    if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE)
        return 1;
    Say("ready", root);

    while (const Reply<xcb_generic_event_t> event { xcb_wait_for_event(c) }) {
        xcb_window_t window = XCB_WINDOW_NONE;
        const uint8_t type = event->response_type & 0x7f;
        if (atCreation && type == XCB_CREATE_NOTIFY) {
            const auto *created = reinterpret_cast<const xcb_create_notify_event_t *>(event.get());
            if (!created->override_redirect)
                window = created->window;
        } else if (!atCreation && type == XCB_MAP_NOTIFY) {
            const auto *mapped = reinterpret_cast<const xcb_map_notify_event_t *>(event.get());
            if (!mapped->override_redirect)
                window = mapped->window;
        }
        if (window == XCB_WINDOW_NONE)
            continue;
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (!AskToClose(c, window, protocols, deleteWindow))
            return 1;
        Say("sent", window);
        if (!atCreation)
            break;
    }
    xcb_disconnect(c);
    return 0;
}
