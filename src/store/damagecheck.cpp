#include "damagecheck.h"

#include <QUrl>

#include <sqlite3.h>

#include <chrono>

namespace tavrin {

namespace {

using namespace std::chrono_literals;

// A run of writes (an import) should not restart the check after every row.
constexpr auto QuietBeforeRestart = 300ms;
// Another program holding the store beyond the busy wait: try again later.
constexpr auto RetryAfterBusy = 2s;

} // namespace

DamageCheck::DamageCheck(QString path, QString vfs)
    : m_path(std::move(path))
    , m_vfs(std::move(vfs))
{ }

DamageCheck::~DamageCheck()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        if (m_db)
            sqlite3_interrupt(m_db);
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
        sqlite3_interrupt(m_db);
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
    const QString uri
        = QUrl::fromLocalFile(m_path).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=ro");
    sqlite3 *db = nullptr;
    const QByteArray vfs = m_vfs.toUtf8();
    const int rc
        = sqlite3_open_v2(uri.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                          m_vfs.isEmpty() ? nullptr : vfs.constData());
    std::optional<Error> found;
    if (rc != SQLITE_OK) {
        // The store is open in the window, so a failure here says nothing about its pages.
        sqlite3_close(db);
        db = nullptr;
    } else {
        sqlite3_busy_timeout(db, 1000);
        {
            std::lock_guard lock(m_mutex);
            m_db = db;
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
    {
        std::lock_guard lock(m_mutex);
        m_db = nullptr;
        if (!m_stop) {
            m_damage = std::move(found);
            finishedNow = true;
        }
    }
    sqlite3_close(db);
    if (finishedNow) {
        emit finished();
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
}

std::optional<std::optional<Error>> DamageCheck::checkOnce()
{
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "PRAGMA quick_check", -1, &stmt, nullptr);
    QStringList found;
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            found << QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    }
    const int code = rc & 0xff;
    const QString engineText = QString::fromUtf8(sqlite3_errmsg(m_db));
    sqlite3_finalize(stmt);
    if (code == SQLITE_INTERRUPT || code == SQLITE_BUSY || code == SQLITE_LOCKED)
        return std::nullopt;
    if (code == SQLITE_DONE && found == QStringList { QStringLiteral("ok") })
        return std::optional<Error>();
    if (code != SQLITE_DONE)
        found << engineText;
    return std::optional<Error>(
        Error(Error::Kind::StoreDamaged, m_path, found.join(u'\n'), Error::Refusal::Damaged));
}

} // namespace tavrin
