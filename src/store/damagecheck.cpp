#include "damagecheck.h"

#include <chrono>

namespace tavrin {

namespace {

using namespace std::chrono_literals;

// A run of writes (an import) should not restart the check after every row.
constexpr auto QuietBeforeRestart = 300ms;
// Another program holding the store beyond the busy wait: try again later.
constexpr auto RetryAfterBusy = 2s;

} // namespace

DamageCheck::DamageCheck(StoreAddress address)
    : m_address(std::move(address))
{ }

DamageCheck::~DamageCheck()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_db.interrupt();
    }
    m_changed.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

void DamageCheck::start()
{
    if (!m_worker.joinable())
        m_worker = std::thread([this] { run(); });
}

void DamageCheck::pause()
{
    std::unique_lock lock(m_mutex);
    ++m_pauses;
    // An interrupt that lands before the statement starts is forgotten, so repeat it until the
    // statement has let go of its lock.
    while (m_checking) {
        m_db.interrupt();
        m_changed.wait_for(lock, 5ms);
    }
}

void DamageCheck::resume()
{
    {
        std::lock_guard lock(m_mutex);
        --m_pauses;
    }
    m_changed.notify_all();
}

bool DamageCheck::done() const
{
    std::lock_guard lock(m_mutex);
    return m_done;
}

std::optional<Error> DamageCheck::damage() const
{
    std::lock_guard lock(m_mutex);
    return m_damage;
}

void DamageCheck::run()
{
    std::optional<Error> found;
    // The store is open in the window, so a failure here says nothing about its pages.
    if (Result<ReadConnection> opened
        = ReadConnection::open(m_address, Error::Kind::StoreDamaged, 1000)) {
        {
            std::lock_guard lock(m_mutex);
            m_db = std::move(*opened);
        }
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                const auto free = [this] { return m_stop || m_pauses == 0; };
                m_changed.wait(lock, free);
                // Wait for a quiet spell after writes.
                while (!m_stop && m_changed.wait_for(lock, QuietBeforeRestart, [this] {
                    return m_stop || m_pauses > 0;
                })) {
                    m_changed.wait(lock, free);
                }
                if (m_stop)
                    break;
                m_checking = true;
            }
            std::optional<std::optional<Error>> outcome = checkOnce();
            {
                std::unique_lock lock(m_mutex);
                m_checking = false;
                m_changed.notify_all();
                if (outcome) {
                    found = std::move(*outcome);
                    break;
                }
                if (m_stop)
                    break;
                if (m_pauses == 0)
                    m_changed.wait_for(lock, RetryAfterBusy, [this] { return m_stop; });
            }
        }
    }
    bool finishedNow = false;
    ReadConnection closing;
    {
        std::lock_guard lock(m_mutex);
        closing = std::move(m_db);
        if (!m_stop) {
            m_damage = std::move(found);
            finishedNow = true;
        }
    }
    closing = ReadConnection();
    if (finishedNow) {
        emit finished();
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
}

std::optional<std::optional<Error>> DamageCheck::checkOnce()
{
    Statement check(m_db, "PRAGMA quick_check");
    QStringList found;
    while (check.next())
        found << check.text(0);
    using R = Error::Refusal;
    if (check.failed() && (check.interrupted() || check.refusal() == R::Locked))
        return std::nullopt;
    if (!check.failed() && found == QStringList { QStringLiteral("ok") })
        return std::optional<Error>();
    if (check.failed())
        found << check.errorText();
    return std::optional<Error>(
        Error(Error::Kind::StoreDamaged, m_address.path, found.join(u'\n'), R::Damaged));
}

} // namespace tavrin
