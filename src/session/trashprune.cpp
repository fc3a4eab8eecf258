#include "trashprune.h"

#include "editing/clock.h"
#include "store/notestore.h"

namespace tavrin {

TrashPrune::TrashPrune(NoteStore &store, const Clock &clock)
    : m_store(store)
    , m_clock(clock)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TrashPrune::step);
}

void TrashPrune::start()
{
    m_timer.start(0);
}

void TrashPrune::step()
{
    const Result<int> removed = m_store.pruneTrash(m_clock.now(), Batch);
    if (!removed) {
        // Tried again at the next start; nothing the user must act on now.
        qWarning("the trash was not pruned: %s", qPrintable(removed.error().detail));
        return;
    }
    if (*removed > 0)
        m_timer.start(PauseMs);
}

} // namespace tavrin
