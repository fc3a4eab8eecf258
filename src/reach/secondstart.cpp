#include "secondstart.h"

#include "session/storeclaim.h"

#include <QDeadlineTimer>
#include <QThread>

namespace tavrin {

bool handOverToWindow(const QString &storePath, const QString &token, int startingWaitMs)
{
    const QDeadlineTimer deadline(startingWaitMs);
    for (;;) {
        if (handover::show(storePath, token))
            return true;
        // Only asked: a lock taken here, even for a moment, would turn away a copy starting now.
        if (!StoreClaim::heldElsewhere(storePath) || deadline.hasExpired())
            return false;
        QThread::msleep(handover::StartingPollMs);
    }
}

} // namespace tavrin
