#include "foldersync.h"

#include "folderwatch.h"
#include "store/notestore.h"
#include "store/notetexts.h"

#include <algorithm>
#include <condition_variable>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <mutex>

namespace tavrin::notesFolder {

namespace {

// How soon the store's writes reach the folder, once something wrote it.
constexpr int FeedMs = 250;
// Notes that came in quickly one after another refresh the list once.
constexpr int WrittenMs = 200;
// A name to look at again (a file being written, a note saved under a decision).
constexpr int RetryMs = 1000;
constexpr int MaxRetryDoublings = 5;
constexpr qsizetype RetryAllAbove = 10000;

} // namespace

// Writes from the worker, carried out on the store's thread; the worker waits for each, or for
// the end. A batch goes a transaction at a time, so that the window runs in between.
class PostedWrites final : public StoreWrites
{
public:
    PostedWrites(FolderSync &sync, std::atomic<bool> &stopping)
        : m_sync(sync)
        , m_stopping(stopping)
    { }

    Result<StoreOutcome> apply(const StoreChange &change) override
    {
        return onStoreThread<StoreOutcome>(
            [change](FolderSync &sync) { return sync.applyHere(change); });
    }

    StoreBatch applyAll(const std::vector<StoreChange> &changes) override
    {
        StoreBatch batch;
        size_t done = 0;
        while (done < changes.size()) {
            std::vector<StoreChange> some(
                changes.begin() + qsizetype(done),
                changes.begin() + qsizetype(std::min(changes.size(), done + size_t(BatchRows))));
            Result<std::vector<StoreOutcome>> r = onStoreThread<std::vector<StoreOutcome>>(
                [some = std::move(some)](FolderSync &sync) { return sync.applySomeHere(some); });
            if (!r) {
                batch.error = r.error();
                break;
            }
            done += r->size();
            batch.outcomes.insert(batch.outcomes.end(), r->begin(), r->end());
        }
        return batch;
    }

    Result<std::vector<QString>> restore(const std::vector<QString> &keys) override
    {
        return onStoreThread<std::vector<QString>>(
            [keys](FolderSync &sync) { return sync.restoreHere(keys); });
    }

private:
    template<typename T, typename Work> Result<T> onStoreThread(Work work)
    {
        struct Slot
        {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Result<T>> result;
        };
        auto slot = std::make_shared<Slot>();
        QMetaObject::invokeMethod(
            &m_sync,
            [&sync = m_sync, slot, work = std::move(work)] {
                Result<T> r = work(sync);
                const std::lock_guard lock(slot->mutex);
                slot->result = std::move(r);
                slot->done.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(slot->mutex);
        while (!slot->result) {
            if (m_stopping)
                return Error(Error::Kind::NotesFolderUnusable, m_sync.folder(),
                             QStringLiteral("stopped"));
            slot->done.wait_for(lock, std::chrono::milliseconds(100));
        }
        return std::move(*slot->result);
    }

    FolderSync &m_sync;
    std::atomic<bool> &m_stopping;
};

class SyncWorker : public QObject
{
    Q_OBJECT
public:
    SyncWorker(StoreAddress address, const QString &folder, QString statesFile, StoreWrites &writes,
               std::atomic<bool> &stopping)
        : m_address(std::move(address))
        , m_statesFile(std::move(statesFile))
        , m_folder(folder)
        , m_writes(writes)
        , m_stopping(stopping)
        , m_run(this)
        , m_retry(this)
        , m_settle(this)
        , m_again(this)
    {
        m_again.setSingleShot(true);
        connect(&m_again, &QTimer::timeout, this, &SyncWorker::begin);
        m_settle.setSingleShot(true);
        connect(&m_settle, &QTimer::timeout, this, [this] {
            m_settleDue = true;
            runPending();
        });
        m_run.setSingleShot(true);
        m_run.setInterval(0);
        m_retry.setSingleShot(true);
        m_retry.setInterval(RetryMs);
        connect(&m_run, &QTimer::timeout, this, &SyncWorker::runPending);
        connect(&m_retry, &QTimer::timeout, this, &SyncWorker::runPending);
    }

    void begin()
    {
        Result<std::unique_ptr<FolderStates>> states
            = FolderStates::open(m_statesFile, m_folder.path());
        Result<std::unique_ptr<NoteTexts>> texts = NoteTexts::open(m_address);
        if (!states || !texts) {
            SyncReport failed;
            failed.errors.push_back(!states ? states.error() : texts.error());
            // A store that another program holds is tried again, as a refused sync is.
            if (states && !m_stopping) {
                m_failedRuns = std::min(m_failedRuns + 1, MaxRetryDoublings);
                m_again.start(RetryMs << m_failedRuns);
            }
            emit synced(failed);
            return;
        }
        m_states = std::move(*states);
        m_texts = std::move(*texts);
        m_reads = std::make_unique<TextsReads>(*m_texts);
        m_sync = std::make_unique<Reconciler>(m_folder, *m_reads, m_writes, *m_states);
        m_sync->setCancel([this] { return bool(m_stopping); });
        // Watched before the first look, so that nothing landing during it is missed.
        m_watch = std::make_unique<FolderWatch>(m_folder.path());
        connect(m_watch.get(), &FolderWatch::changed, this, [this](const QSet<QString> &names) {
            m_names += names;
            m_run.start();
        });
        connect(m_watch.get(), &FolderWatch::lookAgain, this, [this] {
            m_all = true;
            m_run.start();
        });
        connect(m_watch.get(), &FolderWatch::gone, this, [this] {
            SyncReport away;
            away.folderMissing = m_sync->hasRecords();
            emit synced(away);
        });
        m_watch->start();
        m_sync->listAhead();
        if (const Result<> loaded = m_sync->load(); !loaded) {
            m_watch.reset();
            m_sync.reset();
            SyncReport failed;
            failed.errors.push_back(loaded.error());
            emit synced(failed);
            return;
        }
        m_all = true;
        runPending();
    }

    void takeRows(const std::vector<qint64> &rowids)
    {
        if (!m_sync)
            return;
        bool deleted = false;
        for (const qint64 rowid : rowids) {
            const Result<std::optional<QString>> key = m_texts->keyOfRow(rowid);
            if (!key) {
                m_all = true; // no rowids to go by
                break;
            }
            if (*key)
                m_keys.insert(**key);
            else
                deleted = true;
        }
        if (deleted && !m_all) {
            QSet<QString> keys;
            if (m_texts->forEachKey([&keys](QStringView k) { keys.insert(k.toString()); }))
                m_names += m_sync->namesWithoutNote(keys);
            else
                m_all = true;
        }
        m_run.start();
    }

    void resolveHeld(bool writeBack)
    {
        if (m_sync && !m_stopping)
            finish(m_sync->resolveHeld(writeBack));
    }

    void takeEverything()
    {
        m_all = true;
        m_run.start();
    }

signals:
    void progress(qsizetype filesWritten);
    void synced(const tavrin::notesFolder::SyncReport &report);

private:
    void runPending()
    {
        if (!m_sync || m_stopping)
            return;
        SyncReport report;
        const bool settle = std::exchange(m_settleDue, false);
        if (m_all) {
            m_all = false;
            m_names.clear();
            m_keys.clear();
            report = m_sync->syncAll([this](qsizetype n) { emit progress(n); });
            // A full sync that could not read the store names nothing to retry: it runs again.
            if (std::any_of(report.errors.begin(), report.errors.end(), [](const Error &e) {
                    return e.kind == Error::Kind::NotesFolderStoreUnreadable;
                }))
                m_all = true;
#ifdef __GLIBC__
            // A full sync of a large folder frees its listing and the store's hashes in many small
            // pieces; the allocator keeps such pages unless asked to give them back.
            malloc_trim(0);
#endif
        } else {
            if (m_names.isEmpty() && m_keys.isEmpty() && !settle)
                return;
            const QSet<QString> names = std::exchange(m_names, {});
            const QSet<QString> keys = std::exchange(m_keys, {});
            report = m_sync->syncSome(names, keys);
        }
        finish(report);
    }

    void finish(const SyncReport &report)
    {
        // A folder or a store that refuses (read-only, full) is tried again less and less often.
        m_failedRuns = report.errors.empty() ? 0 : std::min(m_failedRuns + 1, MaxRetryDoublings);
        if (m_all) {
            m_retry.start(RetryMs << m_failedRuns);
        } else if (!report.retry.isEmpty()) {
            // Many names are looked at faster by one full sync than one by one.
            if (report.retry.size() > RetryAllAbove)
                m_all = true;
            else
                m_names += report.retry;
            m_retry.start(RetryMs << m_failedRuns);
        }
        // Deletes waiting for their burst to end are judged once it has.
        if (report.settleInMs >= 0)
            m_settle.start(int(std::min<qint64>(report.settleInMs, 60000)));
        emit synced(report);
    }

    const StoreAddress m_address;
    const QString m_statesFile;
    DiskFolder m_folder;
    StoreWrites &m_writes;
    std::atomic<bool> &m_stopping;
    std::unique_ptr<FolderStates> m_states;
    std::unique_ptr<NoteTexts> m_texts;
    std::unique_ptr<TextsReads> m_reads;
    std::unique_ptr<Reconciler> m_sync;
    std::unique_ptr<FolderWatch> m_watch;
    QSet<QString> m_names;
    QSet<QString> m_keys;
    bool m_all = false;
    int m_failedRuns = 0; // one after another
    // Children, so that they move to the worker's thread with it.
    QTimer m_run;
    QTimer m_retry;
    QTimer m_settle;
    QTimer m_again; // begin() again, after the store refused the first read
    bool m_settleDue = false;
};

FolderSync::FolderSync(NoteStore &store, const Clock &clock, QString folder, QString statesFile,
                       QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_folder(std::move(folder))
    , m_statesFile(std::move(statesFile))
    , m_direct(std::make_unique<DirectWrites>(store, clock))
{
    qRegisterMetaType<tavrin::notesFolder::SyncReport>();
    m_feedTimer.setSingleShot(true);
    m_feedTimer.setInterval(FeedMs);
    connect(&m_feedTimer, &QTimer::timeout, this, &FolderSync::takeStoreChanges);
    m_writtenTimer.setSingleShot(true);
    m_writtenTimer.setInterval(WrittenMs);
    connect(&m_writtenTimer, &QTimer::timeout, this, &FolderSync::storeWritten);
}

FolderSync::~FolderSync()
{
    if (m_changes)
        m_changes->onChange({});
    m_stopping = true;
    m_thread.quit();
    m_thread.wait();
}

void FolderSync::start()
{
    if (m_worker)
        return;
    auto *posted = new PostedWrites(*this, m_stopping);
    m_worker = new SyncWorker(m_store.address(), m_folder, m_statesFile, *posted, m_stopping);
    m_worker->moveToThread(&m_thread);
    // Ended on its own thread, where its timers and the watch live.
    connect(
        &m_thread, &QThread::finished, m_worker,
        [worker = m_worker, posted] {
            delete worker;
            delete posted;
        },
        Qt::DirectConnection);
    connect(m_worker, &SyncWorker::progress, this, &FolderSync::progress);
    connect(m_worker, &SyncWorker::synced, this, [this](const SyncReport &report) {
        m_inStep = true;
        emit synced(report);
    });
    m_changes = m_store.changeFeed().subscribe();
    m_changes->onChange([this] { storeMayHaveChanged(); });
    // Another program's commit changes the file (a delete of every row, which the feed's hook
    // does not see, too); the feed's take() then says what to read again.
    const bool watched = m_storeFile.addPath(m_store.path());
    connect(&m_storeFile, &QFileSystemWatcher::fileChanged, this, [this](const QString &path) {
        // A file replaced by a rename is no longer watched: the new one is.
        if (!m_storeFile.files().contains(path))
            m_storeFile.addPath(path);
        storeMayHaveChanged();
    });
    m_thread.setObjectName(QStringLiteral("notes folder"));
    m_thread.start();
    QMetaObject::invokeMethod(m_worker, &SyncWorker::begin, Qt::QueuedConnection);
    // Where the file's changes cannot be watched, other programs' writes are looked for.
    if (!watched) {
        m_feedTimer.setSingleShot(false);
        m_feedTimer.start();
    }
}

void FolderSync::storeMayHaveChanged()
{
    if (!m_feedTimer.isActive())
        m_feedTimer.start();
}

void FolderSync::resolveHeld(bool writeBack)
{
    if (m_worker)
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, writeBack] { worker->resolveHeld(writeBack); },
            Qt::QueuedConnection);
}

void FolderSync::takeStoreChanges()
{
    if (!m_changes)
        return;
    StoreChanges changes = m_changes->take();
    if (changes.everything) {
        QMetaObject::invokeMethod(m_worker, &SyncWorker::takeEverything, Qt::QueuedConnection);
    } else if (!changes.rowids.empty()) {
        QMetaObject::invokeMethod(
            m_worker,
            [worker = m_worker, rows = std::move(changes.rowids)] { worker->takeRows(rows); },
            Qt::QueuedConnection);
    }
}

Result<StoreOutcome> FolderSync::applyHere(const StoreChange &change)
{
    Result<StoreOutcome> out = m_direct->apply(change);
    if (out && out->done)
        noteWritten();
    return out;
}

Result<std::vector<StoreOutcome>> FolderSync::applySomeHere(std::span<const StoreChange> changes)
{
    Result<std::vector<StoreOutcome>> out = m_direct->applySome(changes);
    if (out && std::any_of(out->begin(), out->end(), [](const StoreOutcome &o) { return o.done; }))
        noteWritten();
    return out;
}

Result<std::vector<QString>> FolderSync::restoreHere(const std::vector<QString> &keys)
{
    Result<std::vector<QString>> out = m_direct->restore(keys);
    if (out && !out->empty())
        noteWritten();
    return out;
}

void FolderSync::noteWritten()
{
    if (!m_writtenTimer.isActive())
        m_writtenTimer.start();
}

} // namespace tavrin::notesFolder

#include "foldersync.moc"
