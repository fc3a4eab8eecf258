#include "displayguard.h"

#include "fileio/writeall.h"

#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tavrin {

namespace {

// The guard's state, for the message handler, which is a plain function.
struct Guarding
{
    bool active = false;
    int stderrCopy = -1; // the real stderr while fd 2 is the scratch file
    int scratch = -1;
    std::function<QByteArray(const QString &)> line;
    QtMessageHandler previous = nullptr;
};
Guarding guarding;

// A fatal message while QApplication is being made is its "no platform could be initialised".
void Handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg && guarding.active) {
        const int fd = guarding.stderrCopy >= 0 ? guarding.stderrCopy : STDERR_FILENO;
        const QByteArray line = guarding.line(message);
        WriteAll(fd, line.constData(), size_t(line.size()));
        ::_exit(1);
    }
    if (guarding.previous)
        guarding.previous(type, context, message);
}

} // namespace

DisplayGuard::DisplayGuard(std::function<QByteArray(const QString &)> line)
{
    guarding.line = std::move(line);
    std::fflush(stderr);
    guarding.scratch = ::memfd_create("tavrin-stderr", MFD_CLOEXEC);
    if (guarding.scratch >= 0) {
        guarding.stderrCopy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (guarding.stderrCopy < 0 || ::dup2(guarding.scratch, STDERR_FILENO) < 0) {
            // Without the copy, stderr stays as it is and only the fatal end is ours.
            if (guarding.stderrCopy >= 0)
                ::close(guarding.stderrCopy);
            ::close(guarding.scratch);
            guarding.stderrCopy = guarding.scratch = -1;
        }
    }
    guarding.previous = qInstallMessageHandler(Handler);
    guarding.active = true;
}

void DisplayGuard::passed()
{
    if (!guarding.active)
        return;
    guarding.active = false;
    qInstallMessageHandler(guarding.previous);
    if (guarding.stderrCopy < 0)
        return;
    std::fflush(stderr);
    ::dup2(guarding.stderrCopy, STDERR_FILENO);
    ::close(guarding.stderrCopy);
    char buffer[4096];
    ssize_t n;
    ::lseek(guarding.scratch, 0, SEEK_SET);
    while ((n = ::read(guarding.scratch, buffer, sizeof buffer)) > 0)
        WriteAll(STDERR_FILENO, buffer, size_t(n));
    ::close(guarding.scratch);
    guarding.stderrCopy = guarding.scratch = -1;
}

DisplayGuard::~DisplayGuard()
{
    passed();
}

} // namespace tavrin
