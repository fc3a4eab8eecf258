/*
 * Carries notes from a reader on the worker thread to the store on the job's own thread, through
 * one bounded queue. Sink fills the queue and posts writeSome(), which writes one batch and queues
 * itself again while notes remain. A rebuild first runs clearSome() in the same manner, and
 * reading starts only when the clearing is complete. runHere() drives the same slices and batches
 * in a plain loop. Queue, skips and flags are shared under the worker's lock; a run that comes to
 * its end does so through finish(), which acts once.
 */
#include "importjob.h"

#include "title.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace tavrin {

namespace {

using namespace std::chrono_literals;

// One transaction of the import's writes: short, so that the window answers between them. Its
// commit comes on top, on the same turn of the window's events.
constexpr int BatchMs = 10;
// What the reader may get ahead of the writes.
constexpr size_t MaxQueued = 20000;

} // namespace

class ImportJob::Sink final : public ImportSink
{
public:
    explicit Sink(ImportJob &job)
        : m_job(job)
    { }

    bool note(IncomingNote note) override
    {
        // A full queue holds the reader here until writeBatch() takes notes out, which bounds what
        // a large source keeps in memory; a cancel ends the wait as well.
        Worker::Lock lock = m_job.m_worker.lock();
        m_job.m_worker.wait(lock,
                            [&] { return m_job.m_cancelled || m_job.m_queue.size() < MaxQueued; });
        if (m_job.m_cancelled || m_job.m_worker.stopping())
            return false;
        m_job.m_queue.push_back(std::move(note));
        postWrite(lock);
        return true;
    }
    void skip(ImportSkip skip) override
    {
        const Worker::Lock lock = m_job.m_worker.lock();
        m_job.m_skips.push_back(std::move(skip));
    }
    void expect(qsizetype items) override
    {
        const Worker::Lock lock = m_job.m_worker.lock();
        m_job.m_expected = items;
    }
    void unreadable(Error why) override
    {
        const Worker::Lock lock = m_job.m_worker.lock();
        m_job.m_unreadable = std::move(why);
    }
    // Under the lock: the store's thread is asked once to write what is there.
    void postWrite(Worker::Lock &)
    {
        if (std::exchange(m_job.m_writePosted, true))
            return;
        QMetaObject::invokeMethod(&m_job, &ImportJob::writeSome, Qt::QueuedConnection);
    }

private:
    ImportJob &m_job;
};

ImportJob::ImportJob(NoteStore &store, ImportReader reader)
    : m_store(store)
    , m_reader(std::move(reader))
{
    qRegisterMetaType<tavrin::ImportReport>();
}

ImportJob::~ImportJob()
{
    // The flag is set so that a reader waiting in note() gives up; finished() is not emitted on
    // this path.
    m_worker.stop([this] { m_cancelled = true; });
}

void ImportJob::clearFirst(const QDateTime &now)
{
    m_clearAt = now;
}

void ImportJob::start()
{
    if (!m_clearAt) {
        startReading();
        return;
    }
    const Result<qint64> rows = m_store.rowCount();
    m_clearTotal = rows ? *rows : 0;
    QMetaObject::invokeMethod(this, &ImportJob::clearSome, Qt::QueuedConnection);
}

void ImportJob::clearSome()
{
    if (m_done)
        return;
    bool cancelled = false;
    {
        const Worker::Lock lock = m_worker.lock();
        cancelled = m_cancelled;
    }
    if (cancelled) {
        finish();
        return;
    }
    if (!clearSlice(BatchMs)) {
        finish();
        return;
    }
    emit clearing(m_clearedRows, std::max(m_clearTotal, m_clearedRows));
    if (!m_clearAt) {
        startReading();
        return;
    }
    QMetaObject::invokeMethod(this, &ImportJob::clearSome, Qt::QueuedConnection);
}

bool ImportJob::clearSlice(int maxMs)
{
    const Result<NoteStore::TrashedSlice> slice
        = m_store.trashSlice(m_clearedUpTo, *m_clearAt, maxMs);
    if (!slice) {
        m_report.clearFailure = slice.error();
        return false;
    }
    // The next slice goes on from this rowid. m_clearAt keeps one time for all slices and is reset
    // after the last, which is how clearSome(), runHere() and finish() know that the clearing is
    // complete.
    m_clearedUpTo = slice->lastRowid;
    m_clearedRows += slice->rows;
    m_report.cleared.insert(m_report.cleared.end(), slice->trashIds.begin(), slice->trashIds.end());
    if (slice->done)
        m_clearAt.reset();
    return true;
}

void ImportJob::startReading()
{
    m_worker.start([this] {
        Sink sink(*this);
        m_reader(sink);
        // Set after the reader's last note and posted even if there was none: for an empty source
        // this is the call that leads writeSome() to finish().
        Worker::Lock lock = m_worker.lock();
        m_readerDone = true;
        sink.postWrite(lock);
    });
}

void ImportJob::cancel()
{
    // Only the flag changes here. clearSome() sees it before its next slice; during reading,
    // note() returns false, the reader returns, and the closing post in startReading() brings
    // writeSome() to finish().
    m_worker.post([this] { m_cancelled = true; });
}

void ImportJob::writeSome()
{
    if (m_done)
        return;
    writeBatch(BatchMs);
    bool more = false;
    bool readerDone = false;
    bool cancelled = false;
    qsizetype expected = 0;
    {
        // Queue and flags are read under one lock: m_readerDone is set after the last note, so
        // done with an empty queue means that nothing more can come.
        Worker::Lock lock = m_worker.lock();
        more = !m_queue.empty();
        readerDone = m_readerDone;
        cancelled = m_cancelled;
        expected = m_expected;
        // What comes later posts again.
        m_writePosted = more && !cancelled;
    }
    emit progress(m_written, expected);
    if (cancelled || m_report.failure || (readerDone && !more)) {
        finish();
        return;
    }
    if (more)
        QMetaObject::invokeMethod(this, &ImportJob::writeSome, Qt::QueuedConnection);
}

bool ImportJob::writeBatch(int maxMs)
{
    std::vector<IncomingNote> batch;
    {
        Worker::Lock lock = m_worker.lock();
        if (m_cancelled)
            return false;
        // Enough for one transaction; what is not written goes back to the front.
        const size_t take = std::min(m_queue.size(), size_t(4000));
        batch.reserve(take);
        for (size_t i = 0; i < take; ++i) {
            batch.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
    }
    m_worker.wake();
    if (batch.empty())
        return false;
    std::vector<NewRow> rows;
    rows.reserve(batch.size());
    for (const IncomingNote &n : batch)
        rows.push_back({ n.key, n.created, n.title, n.text });
    const Result<std::vector<QString>> keys = m_store.insertRows(rows, maxMs, m_keyRuns);
    if (!keys) {
        m_report.failure = keys.error();
        return true;
    }
    // One key per row handled, in batch order; an empty one marks a given key that a note already
    // had. Time or size may end the list early: 150 keys for 4000 rows leave rows 150 to 3999
    // unwritten.
    for (size_t i = 0; i < keys->size(); ++i) {
        const QString &key = (*keys)[i];
        if (key.isEmpty()) {
            ++m_report.alreadyThere;
            continue;
        }
        ++m_written;
        m_report.imported.push_back(
            { key, batch[i].title.isEmpty() ? storedTitle(batch[i].text) : batch[i].title });
    }
    if (keys->size() < batch.size()) {
        Worker::Lock lock = m_worker.lock();
        // Pushed from the last to the first, so that a, b, c return as a, b, c, ahead of what the
        // reader added meanwhile. The queue may exceed MaxQueued by these notes for a while.
        for (size_t i = batch.size(); i-- > keys->size();)
            m_queue.push_front(std::move(batch[i]));
    }
    return true;
}

void ImportJob::finish()
{
    if (std::exchange(m_done, true))
        return;
    {
        Worker::Lock lock = m_worker.lock();
        // Copied before the flag is set below, or a completed import would be reported as
        // cancelled. Setting it frees a reader waiting for room before the worker is stopped.
        m_report.cancelled = m_cancelled;
        m_report.clearCut = m_clearAt.has_value();
        m_report.skipped = std::move(m_skips);
        m_report.unreadable = m_unreadable;
        m_cancelled = true;
    }
    m_worker.stop();
    emit finished(m_report);
}

ImportReport ImportJob::runHere()
{
    while (m_clearAt) {
        // No event loop waits on this thread, so a slice or batch may take 200 ms instead of
        // BatchMs.
        if (!clearSlice(200)) {
            finish();
            return m_report;
        }
    }
    startReading();
    for (;;) {
        const bool wrote = writeBatch(200);
        bool readerDone = false;
        bool more = false;
        {
            Worker::Lock lock = m_worker.lock();
            readerDone = m_readerDone;
            more = !m_queue.empty();
            if (!readerDone && !more && !m_report.failure)
                m_worker.waitFor(lock, 50ms, [this] { return m_readerDone || !m_queue.empty(); });
        }
        if (m_report.failure || (readerDone && !more && !wrote))
            break;
    }
    finish();
    return m_report;
}

} // namespace tavrin
