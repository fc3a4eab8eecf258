#pragma once
// ChangeFeed: what the store's own connection wrote (the engine's update hook) and whether
// another connection committed since (data_version), installed once on the connection for any
// number of subscribers. It lives on the store's thread, as the connection does.

#include "engine.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrin {

struct StoreChanges
{
    // Another connection committed, or rows changed that the hook could not name (a delete of
    // every row skips it): whatever was read before must be read again.
    bool everything = false;
    // Otherwise: the rows of the subscribed table this connection inserted, updated or deleted,
    // in order, perhaps more than once.
    std::vector<qint64> rowids;
};

class ChangeFeed
{
public:
    explicit ChangeFeed(Connection db);
    ~ChangeFeed();
    ChangeFeed(const ChangeFeed &) = delete;
    ChangeFeed &operator=(const ChangeFeed &) = delete;

    class Subscription
    {
    public:
        ~Subscription();
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;
        // What changed since the subscription began or was last taken.
        StoreChanges take();
        // Called on the store's thread as the connection changes a row, inside the statement: it
        // may only note that take() has something (no statement may run).
        void onChange(std::function<void()> changed) { m_changed = std::move(changed); }

    private:
        friend class ChangeFeed;
        Subscription(ChangeFeed &feed, std::string table);
        void mark();

        ChangeFeed &m_feed;
        const std::string m_table;
        std::vector<qint64> m_rowids;
        std::function<void()> m_changed;
        qint64 m_rowsSeen = 0; // rows of any table the hook reported
        qint64 m_totalChanges = 0;
        qint64 m_dataVersion = -1;
    };

    // The hook is on the connection while any subscription lives; each must end before the feed.
    std::unique_ptr<Subscription> subscribe(std::string table = "allfiles");

    // The engine's count of other connections' commits as this connection sees it now; -1 when
    // it cannot be read.
    qint64 dataVersion() const;

private:
    static void OnRowChanged(void *self, int op, const char *db, const char *table,
                             long long rowid);

    Connection m_db;
    std::vector<Subscription *> m_subscriptions;
};

} // namespace tavrin
