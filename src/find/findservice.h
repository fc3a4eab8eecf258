#pragma once
// Find for the window, on the GUI thread: hands each search to the worker thread and passes on
// only the answer to the newest one. It keeps the index in step with the store: the store's own
// writes are seen as they happen, another program's at the next search.

#include "findresults.h"

#include <QObject>
#include <memory>
#include <vector>

struct sqlite3;

namespace tavrin {

class FindWorker;
class NoteStore;

class FindService : public QObject
{
    Q_OBJECT
public:
    // Nothing is read until the first search. store must outlive this object.
    explicit FindService(NoteStore &store, QObject *parent = nullptr);
    ~FindService() override;

    // Starts a search for text; an empty text answers at once with no results.
    void find(const QString &text);
    quint64 generation() const { return m_generation; }

signals:
    // The answer to the newest search, or the notice that the index is being built.
    void resultsReady(const tavrin::FindResults &results);

private:
    void start();
    void takeChanges();
    int dataVersion() const;
    static void OnRowChanged(void *self, int op, const char *db, const char *table,
                             long long rowid);

    NoteStore &m_store;
    sqlite3 *m_main = nullptr;
    std::unique_ptr<FindWorker> m_worker;
    quint64 m_generation = 0;

    // The store connection's own writes since the last search, and how it counted them.
    std::vector<qint64> m_changed;
    qint64 m_rowsSeen = 0;
    qint64 m_totalChanges = 0;
    int m_dataVersion = 0;
};

} // namespace tavrin
