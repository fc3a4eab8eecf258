#pragma once
// The end of a session that does not come through the window's close box: SIGTERM, SIGHUP,
// SIGINT and SIGQUIT, the window destroyed by another program, and the application quitting all
// save the changed note as a close does. The signal handler only writes a byte to a pipe that
// the event loop reads, so no other code runs inside the handler.

#include <QObject>
#include <csignal>
#include <iterator>

class QSocketNotifier;

namespace tavrin {

class MainWindow;

class TermSignal : public QObject
{
    Q_OBJECT
public:
    // The signals that end the program this way.
    static constexpr int Signals[] = { SIGTERM, SIGHUP, SIGINT, SIGQUIT };

    // Installs the handler for Signals; there is one at a time. The old handlers come back when
    // this is destroyed.
    explicit TermSignal(QObject *parent = nullptr);
    ~TermSignal() override;

    bool isActive() const { return m_notifier != nullptr; }

signals:
    // In the event loop, after one of Signals arrived.
    void received();

private:
    void onReadable();

    int m_pipe[2] = { -1, -1 };
    struct sigaction m_previous[std::size(Signals)] = {};
    QSocketNotifier *m_notifier = nullptr;
};

// Each of these ends window's session unattended (MainWindow::endUnattended): the text is stored,
// or, when the store refuses, kept in the recovery copy for the next start.
void saveOnSessionEnd(MainWindow &window);

} // namespace tavrin
