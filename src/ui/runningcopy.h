#pragma once
// The running window's end of the hand-over (reach/handover.h): a second start brings this
// window to the front, and a note from outside (--new, the capture window) goes into its
// session, so that its list shows it and its editor is left alone.

#include "reach/handover.h"

#include <QString>

class QWidget;

namespace tavrin {

class Session;

class RunningCopy
{
public:
    RunningCopy(const QString &storePath, QWidget &window, Session &session);
    // False when no second start can reach this copy (they are refused as before).
    bool listening() const { return m_listening; }

private:
    handover::Server m_server;
    bool m_listening = false;
};

// Raises the window, unminimised, and asks for the focus; on Wayland with the launcher's
// activation token, which the compositor wants before it lets a window come to the front.
void bringToFront(QWidget &window, const QString &token);

} // namespace tavrin
