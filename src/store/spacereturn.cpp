#include "spacereturn.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <chrono>

namespace tavrin {

namespace {

using namespace std::chrono_literals;

// Writes come in runs (a prune's batches, an import): start only after a quiet spell.
constexpr auto QuietBefore = 300ms;
// Pages an incremental slice returns: a few milliseconds of work, so a save waits little.
const char SliceSql[] = "PRAGMA incremental_vacuum(256)";

qint64 Pragma(const Connection &db, const char *sql, bool *ok)
{
    Statement s(db, sql);
    if (s.next())
        return s.integer(0);
    *ok = false;
    return 0;
}

} // namespace

SpaceReturn::SpaceReturn(StoreAddress address, int busyTimeoutMs)
    : m_address(std::move(address))
    , m_busyTimeoutMs(busyTimeoutMs)
{
    m_worker.start([this] { run(); });
}

SpaceReturn::~SpaceReturn()
{
    m_worker.stop([this] { m_db.interrupt(); });
}

void SpaceReturn::freed()
{
    m_worker.post([this] { m_wanted = true; });
}

void SpaceReturn::pause()
{
    Worker::Lock lock = m_worker.lock();
    ++m_pauses;
    // An interrupt that lands before the statement starts is forgotten: repeat it until the
    // statement has let go of the store.
    while (m_working) {
        m_db.interrupt();
        m_worker.waitFor(lock, 5ms, [this] { return !m_working; });
    }
}

void SpaceReturn::resume()
{
    m_worker.post([this] { --m_pauses; });
}

bool SpaceReturn::idle() const
{
    const Worker::Lock lock = m_worker.lock();
    return !m_wanted && !m_working;
}

qint64 SpaceReturn::pagesReturned() const
{
    const Worker::Lock lock = m_worker.lock();
    return m_returned;
}

void SpaceReturn::run()
{
    for (;;) {
        {
            Worker::Lock lock = m_worker.lock();
            const auto ready = [this] { return m_wanted && m_pauses == 0; };
            m_worker.wait(lock, [&] { return ready() || m_worker.stopping(); });
            while (!m_worker.stopping()
                   && m_worker.waitFor(lock, QuietBefore, [this] { return m_pauses > 0; }))
                m_worker.wait(lock, [&] { return m_pauses == 0 || m_worker.stopping(); });
            if (m_worker.stopping())
                return;
            m_working = true;
        }
        const bool finished = returnOnce();
        {
            Worker::Lock lock = m_worker.lock();
            m_working = false;
            if (finished)
                m_wanted = false;
            m_worker.wake();
            // Kept out by another program rather than by our own write: not again at once.
            if (!finished && m_pauses == 0)
                m_worker.sleepFor(lock, 2s);
        }
    }
}

bool SpaceReturn::returnOnce()
{
    if (!m_db) {
        Result<OwnedConnection> opened = OwnedConnection::open(
            m_address, OwnedConnection::Mode::ReadWrite, Error::Kind::Statement, m_busyTimeoutMs);
        if (!opened)
            return true;
        m_worker.post([&] { m_db = std::move(*opened); });
    }
    bool ok = true;
    const qint64 autoVacuum = Pragma(m_db, "PRAGMA auto_vacuum", &ok);
    const qint64 pageSize = Pragma(m_db, "PRAGMA page_size", &ok);
    const qint64 pages = Pragma(m_db, "PRAGMA page_count", &ok);
    qint64 free = Pragma(m_db, "PRAGMA freelist_count", &ok);
    if (!ok || m_db.readOnly() || free == 0)
        return true;

    const auto returned = [&](qint64 before) {
        bool counted = true;
        const qint64 after = Pragma(m_db, "PRAGMA freelist_count", &counted);
        if (counted && after < before) {
            Worker::Lock lock = m_worker.lock();
            m_returned += before - after;
        }
        return counted ? after : before;
    };

    // 2: incremental. A slice is a transaction of its own; a write waits at most one slice.
    if (autoVacuum == 2) {
        while (free > 0) {
            {
                const Worker::Lock lock = m_worker.lock();
                if (m_pauses > 0 || m_worker.stopping())
                    return false;
            }
            Statement slice(m_db, SliceSql);
            while (slice.next()) { }
            if (slice.failed())
                return !(slice.interrupted() || slice.refusal() == Error::Refusal::Locked);
            const qint64 left = returned(free);
            if (left >= free)
                return true;
            free = left;
        }
        return true;
    }
    // 1: full auto-vacuum gives pages back at every commit by itself.
    if (autoVacuum != 0)
        return true;
    if (free * pageSize < VacuumMinBytes || double(free) < VacuumShare * double(pages))
        return true;
    // The copy is held in memory, so the folder needs room only for the journal of the live
    // pages, which are fewer than the file's.
    const qint64 live = (pages - free) * pageSize;
    if (live > VacuumMaxLiveBytes)
        return true;
    const QStorageInfo disk(QFileInfo(m_address.path).absolutePath());
    if (!disk.isValid() || disk.bytesAvailable() < live + VacuumMinBytes)
        return true;
    if (!m_db.execute("PRAGMA temp_store = MEMORY"))
        return true;
    Statement vacuum(m_db, "VACUUM");
    while (vacuum.next()) { }
    if (vacuum.failed())
        return !(vacuum.interrupted() || vacuum.refusal() == Error::Refusal::Locked);
    returned(free);
    return true;
}

} // namespace tavrin
