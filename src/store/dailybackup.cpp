/*
 * Makes copies of the store one request at a time, split between two threads. The worker takes a
 * request, chooses the file name, then queues startCopy() to the store's thread and waits; there a
 * timer drives copyStep() until endCopy() posts the result back. The worker then finishes the
 * file, applies the rotation and emits the outcome. The two sides meet only in m_copying, under
 * the worker's lock.
 */
#include "dailybackup.h"

#include "backupcopy.h"
#include "notestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace tavrin {

namespace {

using namespace std::chrono_literals;

// Between two steps of a copy: the store's other events run.
constexpr auto BetweenSteps = 2ms;
constexpr auto FlushEvery = 10ms;

} // namespace

DailyBackup::DailyBackup(NoteStore &store, QString folder)
    : m_store(store)
    , m_folder(std::move(folder))
{
    // finished() is emitted on the worker thread, and a queued connection can carry the outcome
    // only if its type is registered.
    qRegisterMetaType<tavrin::BackupOutcome>();
    m_steps.setInterval(BetweenSteps);
    connect(&m_steps, &QTimer::timeout, this, &DailyBackup::copyStep);
}

DailyBackup::~DailyBackup()
{
    // run() uses the other members, so the worker is stopped before they are destroyed.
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
            // A false return means the worker is stopping: requests still queued are dropped
            // without a finished().
            if (!m_worker.wait(lock, [this] { return !m_requests.empty(); }))
                return;
            next = m_requests.front();
            m_requests.pop_front();
        }
        const BackupOutcome outcome = make(next);
        if (m_worker.stopping())
            return;
        emit finished(outcome);
        // Lowered only after the signal, so a slot called directly from finished() still finds its
        // own request counted in pending().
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
    // With a copy stamped 101530 already there, a second request at 10:15:30 is named 101531.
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
    const Result<QString> part = backups::makePart(target);
    if (!part) {
        outcome.error = part.error();
        return outcome;
    }
    Copying copied;
    {
        // What the copy wrote goes to the disk as it comes: a save's sync would otherwise wait
        // for all of it (the file system's journal commits the copy's data first).
        const int flush
            = ::open(QFile::encodeName(*part).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        Worker::Lock lock = m_worker.lock();
        m_copying.emplace();
        m_copying->part = *part;
        m_copying->target = target;
        // Queued, so it runs from the event loop of this object's thread. startCopy() needs the
        // lock held here and gets it once the wait below lets go.
        QMetaObject::invokeMethod(this, &DailyBackup::startCopy, Qt::QueuedConnection);
        bool done = false;
        while (!(done = m_worker.waitFor(lock, FlushEvery, [this] { return m_copying->done; }))
               && !m_worker.stopping()) {
            if (flush < 0)
                continue;
            // The sync can be slow; with the lock released, the store's thread can post its result
            // meanwhile.
            lock.unlock();
            ::fdatasync(flush);
            lock.lock();
        }
        if (flush >= 0)
            ::close(flush);
        // Taken out and cleared under one lock: a startCopy() or endCopy() that comes later finds
        // nothing under way and leaves it alone.
        copied = std::move(*m_copying);
        m_copying.reset();
        if (!done) {
            backups::dropPart(*part);
            outcome.error = Error(Error::Kind::BackupFailed, target, QStringLiteral("stopped"));
            return outcome;
        }
    }
    if (copied.error) {
        backups::dropPart(*part);
        outcome.error = copied.error;
        return outcome;
    }
    const Result<qint64> notes = backups::finishCopy(*part, target, copied.notes);
    if (!notes) {
        outcome.error = notes.error();
        return outcome;
    }
    outcome.notes = *notes;
    // Listed after the copy has its final name, so the rotation counts the new copy too.
    const std::vector<backups::Copy> copies = backups::listCopies(*folder);
    for (const backups::Copy &c : copies) {
        if (c.path == QFileInfo(target).absoluteFilePath())
            outcome.copy = c;
    }
    for (const backups::Copy &gone : backups::toRemove(copies)) {
        // A file that could not be deleted is not reported as removed, and does not turn the
        // finished copy into a failure.
        if (QFile::remove(gone.path))
            outcome.removed.push_back(gone);
    }
    return outcome;
}

void DailyBackup::startCopy()
{
    QString part;
    QString target;
    {
        // The worker may have given up between queuing this call and its start.
        const Worker::Lock lock = m_worker.lock();
        if (!m_copying)
            return;
        part = m_copying->part;
        target = m_copying->target;
    }
    Result<FileConnection> copy = FileConnection::open(part, Error::Kind::BackupFailed);
    if (!copy) {
        endCopy(copy.error(), std::nullopt);
        return;
    }
    m_target = std::make_unique<FileConnection>(std::move(*copy));
    if (const Result<> r = backups::prepareTarget(*m_target, target); !r) {
        endCopy(r.error(), std::nullopt);
        return;
    }
    m_backup = m_store.backupInto(*m_target);
    copyStep();
    // The first step can already end the copy, and endCopy() then clears m_backup; starting the
    // timer regardless would leave it ticking for nothing.
    if (m_backup)
        m_steps.start();
}

void DailyBackup::copyStep()
{
    if (!m_backup)
        return;
    switch (m_backup->step(backups::PagesPerStep)) {
    case OnlineBackup::Step::More:
        return;
    case OnlineBackup::Step::Failed: {
        QString target;
        {
            const Worker::Lock lock = m_worker.lock();
            target = m_copying ? m_copying->target : QString();
        }
        // The error is built from m_backup before endCopy() destroys it.
        endCopy(m_backup->error(Error::Kind::BackupFailed, target), std::nullopt);
        return;
    }
    // The rows are counted in the same call as the last step, so no other event of this thread can
    // write in between and make the count differ from the copy.
    case OnlineBackup::Step::Done: {
        // Nothing was written since the last step: the copy is the store as it is now.
        const Result<qint64> notes = m_store.rowCount();
        if (!notes)
            endCopy(notes.error().as(Error::Kind::BackupFailed), std::nullopt);
        else
            endCopy(std::nullopt, *notes);
        return;
    }
    }
}

void DailyBackup::endCopy(std::optional<Error> error, std::optional<qint64> notes)
{
    m_steps.stop();
    // SQLite needs the destination connection open until the backup is finished, hence this order.
    m_backup.reset();
    m_target.reset();
    // The result is set together with done under the lock, so the worker never sees done without
    // its error or count.
    m_worker.post([&] {
        if (!m_copying)
            return;
        m_copying->done = true;
        m_copying->error = std::move(error);
        m_copying->notes = notes;
    });
}

} // namespace tavrin
