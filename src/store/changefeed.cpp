#include "changefeed.h"

#include <sqlite3.h>

#include <algorithm>

namespace tavrin {

namespace {

const char DataVersionSql[] = "PRAGMA data_version";

} // namespace

ChangeFeed::ChangeFeed(Connection db)
    : m_db(db)
{ }

ChangeFeed::~ChangeFeed()
{
    Q_ASSERT(m_subscriptions.empty());
    if (m_db && !m_subscriptions.empty())
        sqlite3_update_hook(m_db.handle(), nullptr, nullptr);
}

qint64 ChangeFeed::dataVersion() const
{
    Statement version(m_db, DataVersionSql);
    return version.next() ? version.integer(0) : -1;
}

std::unique_ptr<ChangeFeed::Subscription> ChangeFeed::subscribe(std::string table)
{
    std::unique_ptr<Subscription> s(new Subscription(*this, std::move(table)));
    if (m_db && m_subscriptions.empty())
        sqlite3_update_hook(m_db.handle(), &ChangeFeed::OnRowChanged, this);
    m_subscriptions.push_back(s.get());
    return s;
}

void ChangeFeed::OnRowChanged(void *self, int, const char *, const char *table, long long rowid)
{
    for (Subscription *s : static_cast<ChangeFeed *>(self)->m_subscriptions) {
        ++s->m_rowsSeen;
        if (sqlite3_stricmp(table, s->m_table.c_str()) == 0)
            s->m_rowids.push_back(rowid);
        if (s->m_changed)
            s->m_changed();
    }
}

ChangeFeed::Subscription::Subscription(ChangeFeed &feed, std::string table)
    : m_feed(feed)
    , m_table(std::move(table))
{
    mark();
}

ChangeFeed::Subscription::~Subscription()
{
    std::erase(m_feed.m_subscriptions, this);
    if (m_feed.m_db && m_feed.m_subscriptions.empty())
        sqlite3_update_hook(m_feed.m_db.handle(), nullptr, nullptr);
}

void ChangeFeed::Subscription::mark()
{
    m_rowids.clear();
    m_rowsSeen = 0;
    m_totalChanges = m_feed.m_db ? m_feed.m_db.totalChanges() : 0;
    m_dataVersion = m_feed.dataVersion();
}

StoreChanges ChangeFeed::Subscription::take()
{
    StoreChanges out;
    const qint64 total = m_feed.m_db ? m_feed.m_db.totalChanges() : 0;
    const qint64 version = m_feed.dataVersion();
    // The count of changed rows also covers those the hook never saw.
    out.everything = !m_feed.m_db || version < 0 || version != m_dataVersion
        || total - m_totalChanges != m_rowsSeen;
    if (!out.everything)
        out.rowids = std::move(m_rowids);
    m_rowids.clear();
    m_rowsSeen = 0;
    m_totalChanges = total;
    m_dataVersion = version;
    return out;
}

} // namespace tavrin
