#include "dailybackup.h"

#include "backupcopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace tavrin {

namespace {

using namespace std::chrono_literals;

// Between two steps of a copy: time for a save to take the store.
constexpr auto BetweenSteps = 2ms;

} // namespace

DailyBackup::DailyBackup(StoreAddress store, QString folder)
    : m_store(std::move(store))
    , m_folder(std::move(folder))
{
    qRegisterMetaType<tavrin::BackupOutcome>();
}

DailyBackup::~DailyBackup()
{
    m_worker.stop();
}

void DailyBackup::request(BackupOutcome::Why why, const QDateTime &now)
{
    m_worker.post([&] {
        m_requests.push_back({ why, now });
        ++m_pending;
    });
    m_worker.start([this] { run(); });
}

int DailyBackup::pending() const
{
    const Worker::Lock lock = m_worker.lock();
    return m_pending;
}

void DailyBackup::run()
{
    for (;;) {
        Request next;
        {
            Worker::Lock lock = m_worker.lock();
            if (!m_worker.wait(lock, [this] { return !m_requests.empty(); }))
                return;
            next = m_requests.front();
            m_requests.pop_front();
        }
        const BackupOutcome outcome = make(next);
        if (m_worker.stopping())
            return;
        emit finished(outcome);
        m_worker.post([this] { --m_pending; });
    }
}

BackupOutcome DailyBackup::make(const Request &request)
{
    BackupOutcome outcome;
    outcome.why = request.why;
    const Result<QString> folder = backups::ensureFolder(m_folder);
    if (!folder) {
        outcome.error = folder.error();
        return outcome;
    }
    const bool daily = request.why == BackupOutcome::Why::Daily;
    const auto targetAt = [&](const QDateTime &at) {
        return *folder + u'/' + (daily ? backups::dailyStamp(at.date()) : backups::handStamp(at))
            + QStringLiteral(".mdb");
    };
    // Two copies by hand within a second: the later one takes the next free second, never the
    // earlier one's place.
    QDateTime at = request.now;
    QString target = targetAt(at);
    while (!daily && QFileInfo(target).exists()) {
        at = at.addSecs(1);
        target = targetAt(at);
    }
    if (daily) {
        // Any copy of the day will do, one made by hand too.
        for (const backups::Copy &c : backups::listCopies(*folder)) {
            if (c.date == request.now.date()) {
                outcome.alreadyMade = true;
                return outcome;
            }
        }
    }
    const Result<qint64> notes = backups::writeCopy(m_store, target, [this] {
        Worker::Lock lock = m_worker.lock();
        m_worker.sleepFor(lock, BetweenSteps);
        return !m_worker.stopping();
    });
    if (!notes) {
        outcome.error = notes.error();
        return outcome;
    }
    outcome.notes = *notes;
    const std::vector<backups::Copy> copies = backups::listCopies(*folder);
    for (const backups::Copy &c : copies) {
        if (c.path == QFileInfo(target).absoluteFilePath())
            outcome.copy = c;
    }
    for (const backups::Copy &gone : backups::toRemove(copies)) {
        if (QFile::remove(gone.path))
            outcome.removed.push_back(gone);
    }
    return outcome;
}

} // namespace tavrin
