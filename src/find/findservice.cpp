#include "findservice.h"

#include "findworker.h"
#include "store/notestore.h"
#include "store/sqlitehandle.h"

#include <sqlite3.h>

namespace tavrin {

FindService::FindService(NoteStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    qRegisterMetaType<tavrin::FindResults>();
}

FindService::~FindService()
{
    m_worker.reset();
    if (m_main)
        sqlite3_update_hook(m_main, nullptr, nullptr);
}

void FindService::OnRowChanged(void *self, int, const char *, const char *table, long long rowid)
{
    auto *service = static_cast<FindService *>(self);
    ++service->m_rowsSeen;
    if (sqlite3_stricmp(table, "allfiles") == 0)
        service->m_changed.push_back(rowid);
}

int FindService::dataVersion() const
{
    // Changes exactly when another connection has committed since this one last asked.
    sqlite3_stmt *stmt = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(m_main, "PRAGMA data_version", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return version;
}

void FindService::start()
{
    m_main = sqliteHandle(m_store.connectionName());
    if (m_main) {
        // Every row the store's own connection writes: saves, deletes and the folder import.
        sqlite3_update_hook(m_main, &FindService::OnRowChanged, this);
        m_totalChanges = sqlite3_total_changes64(m_main);
        m_dataVersion = dataVersion();
    }
    m_worker = std::make_unique<FindWorker>(m_store.path(), [this](FindResults r) {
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
    if (!m_main) {
        m_worker->reloadAll();
        return;
    }
    // A delete of every row skips the row hook; the count of changed rows still tells.
    const qint64 total = sqlite3_total_changes64(m_main);
    const int version = dataVersion();
    if (version != m_dataVersion || total - m_totalChanges != m_rowsSeen) {
        m_worker->reloadAll();
    } else if (!m_changed.empty()) {
        m_worker->changed(std::move(m_changed));
    }
    m_changed.clear();
    m_rowsSeen = 0;
    m_totalChanges = total;
    m_dataVersion = version;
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
