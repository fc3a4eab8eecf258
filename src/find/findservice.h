#pragma once
// Find for the window, on the GUI thread: hands each search to the worker thread and passes on
// only the answer to the newest one. It keeps the index in step with the store: the store's own
// writes are seen as they happen, another program's at the next search. At its end it leaves the
// cache a note of the rows the next session must read again, when it knows them all.

#include "findresults.h"
#include "store/changefeed.h"

#include <QObject>
#include <memory>
#include <vector>

namespace tavrin {

class FindWorker;
class NoteStore;

class FindService : public QObject
{
    Q_OBJECT
public:
    // Nothing is read until the first search or prepare(). store must outlive this object.
    explicit FindService(NoteStore &store, QObject *parent = nullptr);
    ~FindService() override;

    // Loads the index in the background now, so that the first search need not wait for it.
    void prepare();

    // Starts a search for text; an empty text answers at once with no results.
    void find(const QString &text);
    quint64 generation() const { return m_generation; }

signals:
    // The answer to the newest search, or the notice that the index is being built.
    void resultsReady(const tavrin::FindResults &results);

private:
    void start();
    void takeChanges();

    NoteStore &m_store;
    std::unique_ptr<FindWorker> m_worker;
    // Every row the store's own connection writes (saves, deletes, the folder import), and
    // whether another program wrote.
    std::unique_ptr<ChangeFeed::Subscription> m_changes;
    quint64 m_generation = 0;
};

} // namespace tavrin
