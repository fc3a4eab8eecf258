// Qt's Wayland plugin ends the process with _exit() from its event thread when the compositor
// goes: no exit hook runs, no event comes. This program's own _exit, which every library's call
// binds to, first has the recovery copy brought up to date (bounded), then ends the process as
// the system's _exit does. Only in the program, never in the tests.

#include "session/recoverycopy.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Made before main, in the program's own process.
const pid_t OwnProcess = ::getpid();

} // namespace

extern "C" void _exit(int status) noexcept
{
    // A child a library forked ends as it would: the copy is its parent's.
    if (::getpid() == OwnProcess)
        tavrin::RecoveryCopy::keepAllBeforeEnd();
    ::syscall(SYS_exit_group, status);
    __builtin_unreachable();
}
