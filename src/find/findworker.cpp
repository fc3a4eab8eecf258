#include "findworker.h"

#include "findscan.h"
#include "foldtext.h"
#include "matchranges.h"

#include <QScopeGuard>

#include <malloc.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace tavrin {

namespace {

// Characters of context a snippet shows before and after the match.
constexpr qsizetype Before = 12;
constexpr qsizetype After = 60;

// The part of text around [from, to) on one line, with where the match lies in it.
void Snippet(const QString &text, qsizetype from, qsizetype to, FindRow &row)
{
    const qsizetype start = std::max<qsizetype>(0, from - Before);
    const qsizetype end = std::min(text.size(), to + After);
    QString out;
    out.reserve(end - start + 2);
    if (start > 0)
        out += u'…';
    for (qsizetype i = start; i < end; ++i) {
        if (i == from)
            row.matchFrom = out.size();
        if (i == to)
            row.matchLength = out.size() - row.matchFrom;
        const QChar c = text[i];
        if (c == u'\r')
            continue;
        out += (c == u'\n' || c == QChar(FindIndex::Separator)) ? QChar(u' ') : c;
    }
    if (to >= end)
        row.matchLength = out.size() - row.matchFrom;
    if (end < text.size())
        out += u'…';
    row.snippet = std::move(out);
}

} // namespace

FindWorker::FindWorker(StoreAddress store, Deliver deliver)
    : m_store(std::move(store))
    , m_deliver(std::move(deliver))
    // A store read through a VFS of its own is not the file the cache would look at.
    , m_cache(m_store.vfs.isEmpty() ? m_store.path : QString())
{
    m_worker.start([this] { run(); });
}

FindWorker::~FindWorker()
{
    finish(std::nullopt);
}

void FindWorker::finish(const std::optional<std::vector<qint64>> &own)
{
    if (!m_worker.started())
        return;
    m_worker.stop([this] { m_latest = ~quint64(0); }); // stops a search or a read under way
    // The thread is gone: what it held is this one's now.
    const GramIndex *base = m_index.base();
    if (!own || !base || m_reload || m_rebuild || m_building || m_loadError || !m_index.sound()
        || base->stamp() == GramIndex::Stamp {})
        return;
    const std::optional<GramIndex::Stamp> now = m_cache.stamp();
    if (!now)
        return;
    std::vector<qint64> rows = m_index.changedSinceBase();
    rows.insert(rows.end(), m_changed.begin(), m_changed.end());
    rows.insert(rows.end(), own->begin(), own->end());
    if (rows.empty() && *now == base->stamp())
        return;
    m_cache.keepChanges(base->stamp(), *now, rows);
}

void FindWorker::prepare()
{
    m_worker.post([this] { m_prepare = true; });
}

void FindWorker::notice(quint64 generation, const QString &query)
{
    if (m_noticed.exchange(true))
        return;
    FindResults r;
    r.generation = generation;
    r.query = query;
    r.building = true;
    m_deliver(std::move(r));
}

void FindWorker::find(quint64 generation, QString query)
{
    if (!m_ready)
        notice(generation, query);
    m_worker.post([&] {
        m_query = std::move(query);
        m_queryGeneration = generation;
        m_hasQuery = true;
        m_latest = generation;
    });
}

void FindWorker::changed(std::vector<qint64> rowids)
{
    if (rowids.empty())
        return;
    m_worker.post([&] { m_changed.insert(m_changed.end(), rowids.begin(), rowids.end()); });
}

void FindWorker::reloadAll()
{
    m_worker.post([this] {
        m_reload = true;
        m_changed.clear();
    });
}

bool FindWorker::ensureOpen()
{
    if (m_reader)
        return true;
    // Read-only: find never writes, and a store the user may only read is still searched. The
    // busy wait outlasts another program's commit; the user's typing is not waiting on this
    // thread.
    Result<NoteReader> opened = NoteReader::open(m_store, Error::Kind::FindRead, 2000);
    if (!opened) {
        m_loadError = opened.error();
        return false;
    }
    m_reader.emplace(std::move(*opened));
    return true;
}

bool FindWorker::openKept()
{
    // Taken before the read, so that a write during it makes the kept index not fit.
    const std::optional<GramIndex::Stamp> stamp = m_cache.stamp();
    if (!stamp || m_cacheRefused)
        return false;
    std::vector<qint64> changed;
    std::unique_ptr<GramIndex> kept = m_cache.open(*stamp, changed);
    if (!kept)
        return false;
    m_index.adopt(std::move(kept));
    // Rows written since are read again; past a share of the index a full read is the cheaper
    // one to search.
    if (changed.empty())
        return true;
    const qsizetype many = std::max<qsizetype>(4096, m_index.size() / 8);
    return qsizetype(changed.size()) <= many && m_index.refresh(*m_reader, changed);
}

void FindWorker::startBuild()
{
    if (m_building)
        return;
    m_building = true;
    m_buildDone = false;
    m_buildStamp = m_cache.stamp();
    m_built = std::make_unique<FindIndex>();
    // The full read, on a thread and a connection of its own at a low priority: the window's
    // saves and switches come first, and searches are answered by scanning meanwhile. The
    // threads it starts inherit the priority.
    m_builder = std::thread([this, out = m_cache.writer()]() mutable {
        ::setpriority(PRIO_PROCESS, ::gettid(), 10);
        Result<> loaded;
        Result<NoteReader> reader = NoteReader::open(m_store, Error::Kind::FindRead, 2000);
        if (!reader)
            loaded = reader.error();
        else
            loaded
                = m_built->load(*reader, std::move(out), m_buildStamp.value_or(GramIndex::Stamp {}),
                                [this] { return m_latest == ~quint64(0); });
#ifdef __GLIBC__
        // What the read held on the way (a segment's lists, the keys) goes back to the system.
        ::malloc_trim(0);
#endif
        m_worker.post([&] {
            m_buildResult = loaded;
            m_buildDone = true;
        });
    });
}

void FindWorker::takeBuild()
{
    m_builder.join();
    m_building = false;
    if (!m_buildResult) {
        m_cache.abandon();
        m_loadError = m_buildResult.error();
        m_built.reset();
        return;
    }
    m_index = std::move(*m_built);
    m_built.reset();
    if (m_buildStamp)
        m_cache.commit();
    else
        m_cache.abandon();
    m_index.relinked();
    m_loaded = true;
    m_loadError.reset();
#ifdef __GLIBC__
    // What the build and the scans that answered meanwhile freed on their threads goes back to
    // the system.
    ::malloc_trim(0);
#endif
    // Rows written while it read: it may have read them before or after.
    if (!m_heldChanges.empty()) {
        if (const Result<> s = m_index.refresh(*m_reader, m_heldChanges); !s) {
            m_reload = true;
            m_loadError = s.error();
        }
        m_heldChanges.clear();
    }
}

void FindWorker::load()
{
    m_loadError.reset();
    if (openKept()) {
        m_loaded = true;
        return;
    }
    startBuild();
}

void FindWorker::run()
{
    // A build under way ends at the stop, which it asks between slices.
    const auto joinBuilder = qScopeGuard([this] {
        if (m_builder.joinable())
            m_builder.join();
    });
    for (;;) {
        bool reload = false;
        bool hasQuery = false;
        bool built = false;
        QString query;
        quint64 generation = 0;
        std::vector<qint64> changed;
        {
            Worker::Lock lock = m_worker.lock();
            const auto work = [this] {
                return m_hasQuery || m_reload || m_prepare || !m_changed.empty() || m_buildDone;
            };
            // The pages a search of a mapped index read are given back once typing pauses, so
            // that the process does not keep most of the file resident.
            if (m_paged && !m_worker.waitFor(lock, std::chrono::milliseconds(1500), work)
                && !m_worker.stopping() && !work()) {
                m_index.release();
                m_paged = false;
            }
            if (!m_worker.wait(lock, work))
                return;
            std::swap(reload, m_reload);
            std::swap(hasQuery, m_hasQuery);
            std::swap(built, m_buildDone);
            m_prepare = false; // it only had to wake the thread
            query = std::move(m_query);
            generation = m_queryGeneration;
            changed.swap(m_changed);
        }

        if (built)
            takeBuild();
        if (!ensureOpen()) {
            // Said in every answer until the store can be read.
        } else if ((!m_loaded && !m_building) || reload) {
            if (m_building)
                m_rebuild = true; // after the one under way, which may have missed it
            else
                load();
        } else if (m_rebuild && !m_building) {
            m_rebuild = false;
            startBuild();
        }
        if (m_building) {
            m_heldChanges.insert(m_heldChanges.end(), changed.begin(), changed.end());
        } else if (m_loaded && !changed.empty()) {
            if (const Result<> s = m_index.refresh(*m_reader, changed); !s) {
                // Try the whole store again next time.
                m_worker.post([&] { m_reload = true; });
                m_loadError = s.error();
            }
        }

        m_ready = m_loaded && !m_building;

        if (hasQuery && generation == m_latest) {
            FindResults r = answer(generation, query);
            if (!m_building && !m_index.sound()) {
                // The kept file changed or was found damaged under the search: never read
                // again; the store is scanned until it is built anew.
                m_cache.discard();
                m_cacheRefused = true;
                startBuild();
                r = answer(generation, query);
            }
            m_paged = !m_building && m_index.base() && m_index.base()->mapped();
            if (r.generation == m_latest)
                m_deliver(std::move(r));
        }
    }
}

FindResults FindWorker::answer(quint64 generation, const QString &query)
{
    FindResults r;
    r.generation = generation;
    r.query = query;
    if (m_loadError) {
        r.error = *m_loadError;
        return r;
    }
    std::u16string folded;
    foldText(query, folded);
    std::erase(folded, FindIndex::Separator);
    std::vector<FindHit> hits;
    const auto overtaken = [this, generation] { return m_latest != generation; };
    if (m_building) {
        const Result<bool> scanned
            = ScanStore(m_store, folded, FindResults::MaxRows, hits, r.count, overtaken);
        if (!scanned) {
            r.error = scanned.error();
            return r;
        }
        if (!*scanned) {
            r.generation = 0;
            return r;
        }
        r.scanned = true;
    } else if (!m_index.search(folded, FindResults::MaxRows, hits, r.count, overtaken)) {
        r.generation = 0; // overtaken
        return r;
    }
    fillRows(folded, hits, r);
    return r;
}

void FindWorker::fillRows(const std::u16string &folded, const std::vector<FindHit> &hits,
                          FindResults &out)
{
    out.rows.reserve(hits.size());
    std::u16string refolded;
    std::vector<qsizetype> map;
    const qsizetype m = qsizetype(folded.size());
    for (const FindHit &hit : hits) {
        Result<std::optional<NoteReader::Note>> note = m_reader->note(hit.rowid);
        if (!note) {
            out.error = note.error();
            return;
        }
        if (*note) {
            FindRow row;
            row.key = std::move((*note)->key);
            row.title = std::move((*note)->title);
            const QString text = FindIndex::searchable(row.title, (*note)->text);
            refolded.clear();
            map.clear();
            foldText(text, refolded, &map);
            // The note may have changed since the index read it: find the match again.
            qsizetype at = hit.at;
            if (at < 0 || at + m > qsizetype(refolded.size())
                || std::u16string_view(refolded).substr(size_t(at), size_t(m)) != folded) {
                const size_t again = refolded.find(folded);
                at = again == std::u16string::npos ? -1 : qsizetype(again);
            }
            if (at >= 0) {
                const TextRange r = sourceRange(text, map, at, m);
                Snippet(text, r.from, r.to, row);
            } else {
                Snippet(text, 0, 0, row);
            }
            out.rows.push_back(std::move(row));
        }
    }
}

} // namespace tavrin
