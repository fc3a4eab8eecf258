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
    int failures = 0;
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
        Outcome outcome { Outcome::Is::KeptOut, Error(Error::Kind::StoreUnchecked) };
        if (!m_db.handle()) {
            if (Result<ReadConnection> opened
                = ReadConnection::open(m_address, Error::Kind::StoreUnchecked, 1000)) {
                m_worker.post([&] { m_db = std::move(*opened); });
            } else {
                using R = Error::Refusal;
                const R why = opened.error().refusal;
                outcome = { why == R::Locked        ? Outcome::Is::KeptOut
                                : why == R::Damaged ? Outcome::Is::Damaged
                                                    : Outcome::Is::Failed,
                            opened.error().as(why == R::Damaged ? Error::Kind::StoreDamaged
                                                                : Error::Kind::StoreUnchecked) };
            }
        }
        if (m_db.handle())
            outcome = checkOnce();
        bool tell = false;
        {
            Worker::Lock lock = m_worker.lock();
            m_checking = false;
            m_worker.wake();
            if (outcome.is == Outcome::Is::Whole || outcome.is == Outcome::Is::Damaged) {
                if (outcome.is == Outcome::Is::Damaged)
                    found = std::move(outcome.error);
                break;
            }
            if (m_worker.stopping())
                break;
            tell = outcome.is == Outcome::Is::Failed && ++failures == 2;
            if (outcome.is == Outcome::Is::KeptOut)
                failures = 0;
        }
        if (tell)
            emit unchecked(outcome.error);
        Worker::Lock lock = m_worker.lock();
        if (m_pauses == 0 && !m_worker.stopping())
            m_worker.sleepFor(
                lock, outcome.is == Outcome::Is::Failed ? m_retryAfterFailure : RetryAfterBusy);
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

namespace {

// A row of the check that says a page could not be read, with the engine's code for why.
std::optional<int> unreadPageCode(const QString &row)
{
    static const QString Mark = QStringLiteral("unable to get the page. error code=");
    const qsizetype at = row.indexOf(Mark);
    if (at < 0)
        return std::nullopt;
    bool ok = false;
    const int code = row.mid(at + Mark.size()).trimmed().toInt(&ok);
    return ok ? std::optional<int>(code) : std::nullopt;
}

} // namespace

DamageCheck::Outcome DamageCheck::checkOnce()
{
    Statement check(m_db, "PRAGMA quick_check");
    QStringList found;
    while (check.next())
        found << check.text(0);
    using R = Error::Refusal;
    const auto error = [&](R why) {
        return Error(why == R::Damaged ? Error::Kind::StoreDamaged : Error::Kind::StoreUnchecked,
                     m_address.path, found.join(u'\n'), why);
    };
    if (check.failed()) {
        if (check.interrupted() || check.refusal() == R::Locked)
            return { Outcome::Is::KeptOut, Error(Error::Kind::None) };
        found << check.errorText();
        // Only the engine's finding that the file is not sound is damage: a full disk, no
        // memory or a failed read say nothing of the pages.
        if (check.refusal() == R::Damaged)
            return { Outcome::Is::Damaged, error(R::Damaged) };
        return { Outcome::Is::Failed,
                 error(check.refusal() == R::None ? R::Other : check.refusal()) };
    }
    if (found == QStringList { QStringLiteral("ok") })
        return { Outcome::Is::Whole, Error(Error::Kind::None) };
    // A page the check could not read is reported as a row of its own, and what it left unread
    // as more rows (pages never used): no finding, unless the page was unreadable for being
    // unsound.
    std::optional<R> unread;
    // The engine gives its findings as lines of one row.
    for (const QString &row : found.join(u'\n').split(u'\n')) {
        const std::optional<int> code = unreadPageCode(row);
        if (!code)
            continue;
        const R why = refusalOf(*code);
        if (why == R::Damaged || why == R::None)
            continue;
        if (!unread || why != R::DiskError)
            unread = why;
    }
    if (!unread)
        return { Outcome::Is::Damaged, error(R::Damaged) };
    if (unread == R::Locked)
        return { Outcome::Is::KeptOut, Error(Error::Kind::None) };
    return { Outcome::Is::Failed, error(*unread) };
}

} // namespace tavrin
