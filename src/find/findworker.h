#pragma once
// The thread that owns the find index and its own read-only connection to the store: it loads
// the index when first asked (from the cache when that still fits the store, else by reading
// every note at a low priority), applies changes, and answers only the newest of the searches it
// was given, dropping the ones overtaken while they waited or ran.

#include "findcache.h"
#include "findindex.h"
#include "findresults.h"
#include "store/notereader.h"

#include "store/worker.h"

#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace tavrin {

class FindWorker
{
public:
    // deliver runs on the worker's thread, for every answer and for the notice that the index is
    // being built.
    using Deliver = std::function<void(FindResults)>;
    FindWorker(StoreAddress store, Deliver deliver);
    ~FindWorker();
    FindWorker(const FindWorker &) = delete;
    FindWorker &operator=(const FindWorker &) = delete;

    // Searches for query as request generation; a newer request drops this one.
    void find(quint64 generation, QString query);
    // These notes were written; read them again before the next search.
    void changed(std::vector<qint64> rowids);
    // Something the index cannot follow row by row happened: read everything again.
    void reloadAll();
    // Loads the index now, before the first search.
    void prepare();
    // Ends the thread; with own (the store connection's writes it has not been told of yet),
    // records in the cache which rows the next session must read again over the kept index.
    void finish(const std::optional<std::vector<qint64>> &own);
    // Forgets that record again: the store changed while it was made.
    void dropKept() { m_cache.dropChanges(); }

private:
    void run();
    bool ensureOpen();
    // The kept index when it fits the store, else a build on a thread of its own.
    void load();
    bool openKept();
    void startBuild();
    // The build is done: its index becomes the one searched.
    void takeBuild();
    void notice(quint64 generation, const QString &query);
    FindResults answer(quint64 generation, const QString &query);
    void fillRows(const std::u16string &folded, const std::vector<FindHit> &hits, FindResults &out);

    const StoreAddress m_store;
    const Deliver m_deliver;

    // Under the worker's lock.
    bool m_hasQuery = false;
    QString m_query;
    quint64 m_queryGeneration = 0;
    std::vector<qint64> m_changed;
    bool m_reload = false;
    bool m_prepare = false;
    bool m_buildDone = false;
    Result<> m_buildResult;
    std::atomic<quint64> m_latest { 0 };
    std::atomic<bool> m_ready { false };
    std::atomic<bool> m_noticed { false };

    // The worker thread's own.
    std::optional<NoteReader> m_reader;
    FindCache m_cache;
    FindIndex m_index;
    bool m_loaded = false;
    std::optional<Error> m_loadError;
    // The build: its thread, what it fills, and the rows written meanwhile.
    std::thread m_builder;
    bool m_building = false;
    bool m_rebuild = false;
    std::optional<GramIndex::Stamp> m_buildStamp;
    std::unique_ptr<FindIndex> m_built;
    std::vector<qint64> m_heldChanges;
    bool m_cacheRefused = false; // the kept index was found damaged: not read again
    bool m_paged = false; // a search paged in parts of a mapped index since they were given back

    Worker m_worker;
};

} // namespace tavrin
