#include "findworker.h"

#include "foldtext.h"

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
{
    m_worker.start([this] { run(); });
}

FindWorker::~FindWorker()
{
    m_worker.stop([this] { m_latest = ~quint64(0); }); // stops a search under way
}

void FindWorker::find(quint64 generation, QString query)
{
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

void FindWorker::run()
{
    for (;;) {
        bool reload = false;
        bool hasQuery = false;
        QString query;
        quint64 generation = 0;
        std::vector<qint64> changed;
        {
            Worker::Lock lock = m_worker.lock();
            if (!m_worker.wait(lock,
                               [this] { return m_hasQuery || m_reload || !m_changed.empty(); }))
                return;
            std::swap(reload, m_reload);
            std::swap(hasQuery, m_hasQuery);
            query = std::move(m_query);
            generation = m_queryGeneration;
            changed.swap(m_changed);
        }

        if (!ensureOpen()) {
            // Said in every answer until the store can be read.
        } else if (!m_loaded || reload) {
            if (!m_loaded && hasQuery) {
                FindResults notice;
                notice.generation = generation;
                notice.query = query;
                notice.building = true;
                m_deliver(std::move(notice));
            }
            const Result<> s = m_index.load(*m_reader);
            m_loaded = m_loaded || s.ok();
            m_loadError.reset();
            if (!s)
                m_loadError = s.error();
            // What changed while the whole store was read is in it already.
            if (s)
                changed.clear();
        }
        if (m_loaded && !changed.empty()) {
            if (const Result<> s = m_index.refresh(*m_reader, changed); !s) {
                // Try the whole store again next time.
                m_worker.post([&] { m_reload = true; });
                m_loadError = s.error();
            }
        }

        if (hasQuery && generation == m_latest)
            if (FindResults r = answer(generation, query); r.generation == m_latest)
                m_deliver(std::move(r));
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
    if (!m_index.search(folded, FindResults::MaxRows, hits, r.count,
                        [this, generation] { return m_latest != generation; })) {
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
            if (at + m > qsizetype(refolded.size())
                || std::u16string_view(refolded).substr(size_t(at), size_t(m)) != folded) {
                const size_t again = refolded.find(folded);
                at = again == std::u16string::npos ? -1 : qsizetype(again);
            }
            if (at >= 0) {
                const qsizetype from = map[size_t(at)];
                // The end of the last character the match touches, without the line end after.
                const qsizetype lastFrom = map[size_t(at + m - 1)];
                qsizetype k = at + m;
                while (map[size_t(k)] == lastFrom)
                    ++k;
                qsizetype to = lastFrom + 1;
                while (to < map[size_t(k)] && text[to] != u'\r' && text[to] != u'\n')
                    ++to;
                Snippet(text, from, to, row);
            } else {
                Snippet(text, 0, 0, row);
            }
            out.rows.push_back(std::move(row));
        }
    }
}

} // namespace tavrin
