#pragma once
// The end of a session that does not come through the window's close box. SIGTERM becomes a
// close of the main window, with the same save as the user's close; quitting the application
// saves the changed note too. The signal handler only writes a byte to a pipe that the event
// loop reads, so no other code runs inside the handler.

#include <QObject>
#include <csignal>

class QSocketNotifier;

namespace tavrin {

class MainWindow;

class TermSignal : public QObject
{
    Q_OBJECT
public:
    // Installs the handler for SIGTERM; there is one at a time. The old handler comes back when
    // this is destroyed.
    explicit TermSignal(QObject *parent = nullptr);
    ~TermSignal() override;

    bool isActive() const { return m_notifier != nullptr; }

signals:
    // In the event loop, after SIGTERM arrived.
    void received();

private:
    void onReadable();

    int m_pipe[2] = { -1, -1 };
    struct sigaction m_previous = {};
    QSocketNotifier *m_notifier = nullptr;
};

// SIGTERM closes window, which saves and stays open when the store refuses (a second SIGTERM
// tries again); aboutToQuit saves the changed text of a window that is still open.
void saveOnSessionEnd(MainWindow &window);

} // namespace tavrin
