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
    m_worker.stop([this] { m_db.interrupt(); });
}

void DamageCheck::start()
{
    m_worker.start([this] { run(); });
}

void DamageCheck::pause()
{
    Worker::Lock lock = m_worker.lock();
    ++m_pauses;
    // An interrupt that lands before the statement starts is forgotten, so repeat it until the
    // statement has let go of its lock.
    while (m_checking) {
        m_db.interrupt();
        m_worker.waitFor(lock, 5ms, [this] { return !m_checking; });
    }
}

void DamageCheck::resume()
{
    m_worker.post([this] { --m_pauses; });
}

bool DamageCheck::done() const
{
    const Worker::Lock lock = m_worker.lock();
    return m_done;
}

std::optional<Error> DamageCheck::damage() const
{
    const Worker::Lock lock = m_worker.lock();
    return m_damage;
}

void DamageCheck::run()
{
    std::optional<Error> found;
    // The store is open in the window, so a failure here says nothing about its pages.
    if (Result<ReadConnection> opened
        = ReadConnection::open(m_address, Error::Kind::StoreDamaged, 1000)) {
        m_worker.post([&] { m_db = std::move(*opened); });
        for (;;) {
            {
                Worker::Lock lock = m_worker.lock();
                const auto free = [this] { return m_pauses == 0; };
                m_worker.wait(lock, free);
                // Wait for a quiet spell after writes.
                while (m_worker.waitFor(lock, QuietBeforeRestart, [this] { return m_pauses > 0; }))
                    m_worker.wait(lock, free);
                if (m_worker.stopping())
                    break;
                m_checking = true;
            }
            std::optional<std::optional<Error>> outcome = checkOnce();
            {
                Worker::Lock lock = m_worker.lock();
                m_checking = false;
                m_worker.wake();
                if (outcome) {
                    found = std::move(*outcome);
                    break;
                }
                if (m_worker.stopping())
                    break;
                if (m_pauses == 0)
                    m_worker.sleepFor(lock, RetryAfterBusy);
            }
        }
    }
    bool finishedNow = false;
    ReadConnection closing;
    m_worker.post([&] {
        closing = std::move(m_db);
        if (!m_worker.stopping()) {
            m_damage = std::move(found);
            finishedNow = true;
        }
    });
    closing = ReadConnection();
    if (finishedNow) {
        emit finished();
        m_worker.post([this] { m_done = true; });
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
