#include "recoverycopy.h"

#include "editing/modpub.h"
#include "textops/editor.h"

#include <QSemaphore>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrin {

namespace {

std::mutex LivingMutex;
std::vector<RecoveryCopy *> Living;
std::once_flag AtExitSet;

} // namespace

void RecoveryCopy::keepAllBeforeEnd()
{
    std::vector<std::shared_ptr<QSemaphore>> waits;
    {
        std::lock_guard lock(LivingMutex);
        for (RecoveryCopy *copy : Living) {
            if (std::this_thread::get_id() == copy->m_owner) {
                copy->keepNow();
                continue;
            }
            // Only the editor's thread may read the editor. Posted under the lock, so the copy
            // is alive; should it go before the call runs, the call goes with it.
            auto done = std::make_shared<QSemaphore>();
            QMetaObject::invokeMethod(
                &copy->m_timer,
                [copy, done] {
                    copy->keepNow();
                    done->release();
                },
                Qt::QueuedConnection);
            waits.push_back(std::move(done));
        }
    }
    // Bounded: that thread may be stuck itself.
    for (const std::shared_ptr<QSemaphore> &done : waits) {
        if (!done->tryAcquire(1, EndWaitMs))
            qWarning("the editor's thread did not answer: the recovery copy may miss the last "
                     "changes");
    }
}

void RecoveryCopy::keepNow()
{
    if (const Result<> kept = flush(); !kept)
        qWarning("the unsaved text is lost: %s", qPrintable(kept.error().detail));
}

RecoveryCopy::RecoveryCopy(Result<RecoveryFile> file, const ModPub &editing, const Editor &editor)
    : m_file(file ? std::optional<RecoveryFile>(*file) : std::nullopt)
    , m_unusable(file ? std::nullopt : std::optional<Error>(file.error()))
    , m_editing(editing)
    , m_editor(editor)
    , m_owner(std::this_thread::get_id())
{
    {
        std::lock_guard lock(LivingMutex);
        Living.push_back(this);
    }
    m_onDisk = m_file && m_file->exists();
    m_timer.setSingleShot(true);
    m_timer.setInterval(DelayMs);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        m_burst.invalidate();
        if (std::optional<Job> job = jobNow())
            hand(std::move(*job));
    });
}

RecoveryCopy::~RecoveryCopy()
{
    {
        std::lock_guard lock(LivingMutex);
        Living.erase(std::remove(Living.begin(), Living.end(), this), Living.end());
    }
    m_worker.stop();
}

void RecoveryCopy::changed()
{
    if (!m_file)
        return;
    // Set this late, so that what the copy needs at exit (the editor's text and the platform's
    // statics behind it) is only torn down after it ran.
    std::call_once(AtExitSet, [] { std::atexit(&RecoveryCopy::keepAllBeforeEnd); });
    if (!m_burst.isValid())
        m_burst.start();
    if (!m_timer.isActive() || m_burst.elapsed() < MaxDelayMs - DelayMs)
        m_timer.start();
}

void RecoveryCopy::settled()
{
    m_timer.stop();
    m_burst.invalidate();
    if (m_onDisk)
        hand(Job {});
}

std::optional<RecoveryCopy::Job> RecoveryCopy::jobNow() const
{
    // An empty text is never stored, so there is nothing of it to keep.
    if (m_editing.isDirty() && m_editor.length() > 0)
        return Job { RecoveredText { m_editing.curFile(), {} }, m_editor.textLater() };
    if (m_onDisk)
        return Job {};
    return std::nullopt;
}

void RecoveryCopy::hand(Job job)
{
    if (!m_file)
        return;
    m_onDisk = job.write.has_value();
    // Only the newest state matters: it replaces one not yet taken up.
    m_worker.post([&] { m_pending = std::move(job); });
    m_worker.start([this] { work(); });
}

Result<> RecoveryCopy::flush()
{
    m_timer.stop();
    m_burst.invalidate();
    std::optional<Job> job = jobNow();
    if (!job)
        return {};
    if (!m_file)
        return Error(Error::Kind::RecoveryUnwritable, m_unusable->path, m_unusable->detail);
    hand(std::move(*job));
    Worker::Lock lock = m_worker.lock();
    m_worker.wait(lock, [this] { return !m_pending && !m_busy; });
    return m_last;
}

void RecoveryCopy::work()
{
    Worker::Lock lock = m_worker.lock();
    for (;;) {
        // A job handed over before the stop is still done.
        m_worker.wait(lock, [this] { return m_pending.has_value(); });
        if (!m_pending)
            return;
        Job job = std::move(*m_pending);
        m_pending.reset();
        m_busy = true;
        lock.unlock();
        if (job.write)
            job.write->text = job.text();
        Result<> done = job.write ? m_file->write(*job.write) : m_file->remove();
        if (!done)
            qWarning("recovery copy: %s: %s", qPrintable(done.error().path),
                     qPrintable(done.error().detail));
        lock.lock();
        m_last = std::move(done);
        m_busy = false;
        m_worker.wake();
    }
}

} // namespace tavrin
