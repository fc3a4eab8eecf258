#include "findservice.h"

#include "findworker.h"
#include "store/notestore.h"

namespace tavrin {

FindService::FindService(NoteStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    qRegisterMetaType<tavrin::FindResults>();
}

FindService::~FindService()
{
    if (m_worker) {
        // The rows this connection wrote are all known only while no other connection has
        // committed and the hook saw every row changed.
        const qint64 version = m_store.changeFeed().dataVersion();
        StoreChanges changes = m_changes->take();
        m_worker->finish(changes.everything || version < 0 ? std::nullopt
                                                           : std::optional(changes.rowids));
        if (m_store.changeFeed().dataVersion() != version)
            m_worker->dropKept();
    }
    m_worker.reset();
    m_changes.reset();
}

void FindService::prepare()
{
    if (!m_worker)
        start();
    m_worker->prepare();
}

void FindService::start()
{
    m_changes = m_store.changeFeed().subscribe();
    m_worker = std::make_unique<FindWorker>(m_store.address(), [this](FindResults r) {
        QMetaObject::invokeMethod(
            this,
            [this, r = std::move(r)] {
                // The notice of the build stands for every search typed while it runs.
                if (r.generation == m_generation || r.building)
                    emit resultsReady(r);
            },
            Qt::QueuedConnection);
    });
}

void FindService::takeChanges()
{
    StoreChanges changes = m_changes->take();
    if (changes.everything)
        m_worker->reloadAll();
    else if (!changes.rowids.empty())
        m_worker->changed(std::move(changes.rowids));
}

void FindService::find(const QString &text)
{
    ++m_generation;
    if (text.isEmpty()) {
        FindResults none;
        none.generation = m_generation;
        emit resultsReady(none);
        return;
    }
    if (!m_worker)
        start();
    takeChanges();
    m_worker->find(m_generation, text);
}

} // namespace tavrin
