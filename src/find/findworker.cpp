#include "findworker.h"

#include "foldtext.h"
#include "store/sqlitehandle.h"

#include <sqlite3.h>

namespace tavrin {

namespace {

const char ShownSql[] = "SELECT f_filename, f_title, f_more FROM allfiles WHERE rowid = ?";

// Characters of context a snippet shows before and after the match.
constexpr qsizetype Before = 12;
constexpr qsizetype After = 60;

QString Text16(sqlite3_stmt *stmt, int column)
{
    const void *p = sqlite3_column_text16(stmt, column);
    if (!p)
        return QStringLiteral("");
    return QString(static_cast<const QChar *>(p), sqlite3_column_bytes16(stmt, column) / 2);
}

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

FindWorker::FindWorker(QString storePath, Deliver deliver)
    : m_path(std::move(storePath))
    , m_deliver(std::move(deliver))
{
    m_thread = std::thread(&FindWorker::run, this);
}

FindWorker::~FindWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_latest = ~quint64(0); // stops a search under way
    }
    m_wake.notify_one();
    m_thread.join();
    sqlite3_close(m_db);
}

void FindWorker::find(quint64 generation, QString query)
{
    {
        std::lock_guard lock(m_mutex);
        m_query = std::move(query);
        m_queryGeneration = generation;
        m_hasQuery = true;
        m_latest = generation;
    }
    m_wake.notify_one();
}

void FindWorker::changed(std::vector<qint64> rowids)
{
    if (rowids.empty())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_changed.insert(m_changed.end(), rowids.begin(), rowids.end());
    }
    m_wake.notify_one();
}

void FindWorker::reloadAll()
{
    {
        std::lock_guard lock(m_mutex);
        m_reload = true;
        m_changed.clear();
    }
    m_wake.notify_one();
}

bool FindWorker::ensureOpen()
{
    if (m_db)
        return true;
    // Read-only: find never writes, and a store the user may only read is still searched.
    const int rc
        = sqlite3_open_v2(m_path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        m_loadError
            = Error(Error::Kind::FindRead, m_path,
                    m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString(), refusalOf(rc));
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Waits out another program's commit; the user's typing is not waiting on this thread.
    sqlite3_busy_timeout(m_db, 2000);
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
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock,
                        [this] { return m_stop || m_hasQuery || m_reload || !m_changed.empty(); });
            if (m_stop)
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
            const Result<> s = m_index.load(m_db);
            m_loaded = m_loaded || s.ok();
            m_loadError.reset();
            if (!s)
                m_loadError = s.error();
            // What changed while the whole store was read is in it already.
            if (s)
                changed.clear();
        }
        if (m_loaded && !changed.empty()) {
            if (const Result<> s = m_index.refresh(m_db, changed); !s) {
                // Try the whole store again next time.
                std::lock_guard lock(m_mutex);
                m_reload = true;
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
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, ShownSql, -1, &stmt, nullptr) != SQLITE_OK) {
        out.error = Error(Error::Kind::FindRead, m_path, QString::fromUtf8(sqlite3_errmsg(m_db)),
                          refusalOf(sqlite3_errcode(m_db)));
        return;
    }
    out.rows.reserve(hits.size());
    std::u16string refolded;
    std::vector<qsizetype> map;
    const qsizetype m = qsizetype(folded.size());
    for (const FindHit &hit : hits) {
        sqlite3_bind_int64(stmt, 1, hit.rowid);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            FindRow row;
            row.key = Text16(stmt, 0);
            row.title = Text16(stmt, 1);
            const QString text = FindIndex::searchable(row.title, Text16(stmt, 2));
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
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
}

} // namespace tavrin
