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
        // Taken and given up at once: nothing of this process has the store open yet.
        const Result<std::unique_ptr<StoreClaim>> claim = StoreClaim::take(storePath);
        if (claim || claim.error().kind != Error::Kind::StoreOpenElsewhere || deadline.hasExpired())
            return false;
        QThread::msleep(handover::StartingPollMs);
    }
}

} // namespace tavrin
