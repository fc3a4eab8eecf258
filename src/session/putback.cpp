/*
 * Works through two lists, one batch per queued call of step(), which posts itself again until
 * both are used up or the store fails. Two counters keep the place in each list between calls.
 * Either ending goes through finish(), which passes the outcome to the callback from start().
 */
#include "putback.h"

namespace tavrin {

namespace {

// One step's transaction, as the import's.
constexpr int StepMs = 20;

} // namespace

PutBack::PutBack(NoteStore &store, const std::vector<ImportedNote> &toTrash,
                 std::vector<qint64> toRestore, const QDateTime &now)
    : m_store(store)
    , m_restore(std::move(toRestore))
    , m_now(now)
{
    m_trash.reserve(toTrash.size());
    for (const ImportedNote &n : toTrash)
        m_trash.push_back({ true, n.key, {} });
}

void PutBack::start(Done done)
{
    m_onDone = std::move(done);
    // Queued, so done never runs inside start(), even with nothing to move.
    QMetaObject::invokeMethod(this, &PutBack::step, Qt::QueuedConnection);
}

void PutBack::step()
{
    if (m_done)
        return;
    // The imported notes go first: the notes that come back take their own keys, which the
    // files of a rebuilt folder usually carry too.
    if (m_trashed < m_trash.size()) {
        const std::span<const CheckedChange> left
            = std::span<const CheckedChange>(m_trash).subspan(m_trashed);
        const Result<std::vector<bool>> done = m_store.writeChecked(
            left, [](qsizetype, const std::optional<QString> &) { return true; }, m_now, StepMs);
        if (!done) {
            finish(done.error().as(Error::Kind::NoteDelete));
            return;
        }
        // The answer's length counts, not its values: after 2 of 5, the next span starts at the
        // third. An empty answer still advances by one, so the job cannot loop forever.
        m_trashed += std::max<size_t>(1, done->size());
    } else if (m_restored < m_restore.size()) {
        const Result<qsizetype> back = m_store.restoreFromTrash(
            std::span<const qint64>(m_restore).subspan(m_restored), m_now, StepMs);
        if (!back) {
            finish(back.error().as(Error::Kind::TrashRestore));
            return;
        }
        m_restored += std::max<size_t>(1, size_t(*back));
    } else {
        finish({});
        return;
    }
    QMetaObject::invokeMethod(this, &PutBack::step, Qt::QueuedConnection);
}

void PutBack::finish(const Result<> &outcome)
{
    // Set before the callback, which therefore sees done() as true.
    m_done = true;
    if (m_onDone)
        m_onDone(outcome);
}

} // namespace tavrin
