#include "termsignal.h"

#include "editing/modpub.h"
#include "mainwindow.h"
#include "windowgone.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tavrin {

namespace {

// A signal handler gets no context: the pipe's write end is the one thing it may reach.
std::atomic<int> WriteEnd { -1 };
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnTermSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    const int fd = WriteEnd.load();
    // A full pipe already holds a wake-up: a byte not written loses nothing.
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

TermSignal::TermSignal(QObject *parent)
    : QObject(parent)
{
    if (WriteEnd.load() >= 0 || ::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    WriteEnd = m_pipe[1];
    struct sigaction action = {};
    action.sa_handler = OnTermSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        if (::sigaction(Signals[i], &action, &m_previous[i]) != 0) {
            while (i-- > 0)
                ::sigaction(Signals[i], &m_previous[i], nullptr);
            WriteEnd = -1;
            return;
        }
    }
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TermSignal::onReadable);
}

TermSignal::~TermSignal()
{
    if (m_notifier) {
        for (std::size_t i = 0; i < std::size(Signals); ++i)
            ::sigaction(Signals[i], &m_previous[i], nullptr);
        WriteEnd = -1;
    }
    for (int fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void TermSignal::onReadable()
{
    char bytes[64];
    bool any = false;
    while (::read(m_pipe[0], bytes, sizeof bytes) > 0)
        any = true;
    if (any)
        emit received();
}

void saveOnSessionEnd(MainWindow &window)
{
    auto *term = new TermSignal(&window);
    QObject::connect(term, &TermSignal::received, &window, &MainWindow::endUnattended);
    // Queued: the window must not go while the platform is still handling its destruction.
    auto *gone = new WindowGone(window, &window);
    QObject::connect(gone, &WindowGone::gone, &window, &MainWindow::endUnattended,
                     Qt::QueuedConnection);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &window, [&window] {
        if (window.isVisible())
            window.endUnattended();
    });
}

} // namespace tavrin
