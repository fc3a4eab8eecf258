#include "editjournal.h"

#include "editing/modpub.h"
#include "fileio/writeall.h"
#include "textops/editor.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

QString SystemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Of a journal just put in place: its records alone.
off_t FileSize(int fd)
{
    struct stat info = {};
    return ::fstat(fd, &info) == 0 ? info.st_size : ::lseek(fd, 0, SEEK_END);
}

} // namespace

EditJournal::EditJournal(Result<RecoveryFile> file, const ModPub &editing, Editor &editor)
    : m_file(file ? std::optional<RecoveryFile>(*file) : std::nullopt)
    , m_unusable(file ? std::nullopt : std::optional<Error>(file.error()))
    , m_editing(editing)
    , m_editor(editor)
    , m_syncTimer(&m_context)
    , m_retryTimer(&m_context)
{
    m_onDisk = m_file && m_file->exists();
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(SyncMs);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(RetryMs);
    QObject::connect(&m_retryTimer, &QTimer::timeout, &m_context, [this] {
        if (m_file && m_fd < 0)
            (void)begin();
    });
    QObject::connect(&m_syncTimer, &QTimer::timeout, &m_context, [this] {
        if (m_fd < 0 && !m_folderUnsynced)
            return;
        const int fd = m_fd >= 0 ? ::dup(m_fd) : -1;
        const bool folder = std::exchange(m_folderUnsynced, false);
        post([this, fd, folder] {
            if (fd >= 0) {
                if (::fdatasync(fd) != 0)
                    qWarning("recovery journal: %s: %s", qPrintable(m_file->path()),
                             qPrintable(SystemText(errno)));
                ::close(fd);
            }
            if (folder)
                m_file->syncFolder();
        });
    });
    // The editor may go before the journal or after it: whichever goes first, the other is not
    // reached through it.
    m_editor.followChanges([alive = m_alive](const TextChange &change) {
        if (*alive)
            (*alive)->follow(change);
    });
}

EditJournal::~EditJournal()
{
    *m_alive = nullptr;
    settle();
    m_worker.stop();
    close();
}

void EditJournal::changed()
{
    // Later changes come through follow; one here finds the journal not yet begun, or given up
    // after a failed write, which is tried again when the retry is due.
    if (m_file && m_fd < 0 && !m_retryTimer.isActive())
        (void)begin();
}

void EditJournal::settled()
{
    ++m_generation;
    m_foldTail.reset();
    m_retryTimer.stop();
    close();
    if (m_onDisk && m_file) {
        // The folder is synced on the worker.
        if (const Result<> removed = m_file->remove(false); !removed)
            qWarning("recovery journal: %s: %s", qPrintable(removed.error().path),
                     qPrintable(removed.error().detail));
        m_onDisk = false;
        m_folderUnsynced = true;
        syncSoon();
    }
}

Result<> EditJournal::begin()
{
    // An empty text is never stored, so there is nothing of it to keep.
    if (!m_editing.isDirty() || m_editor.length() == 0) {
        settled();
        return {};
    }
    if (!m_file)
        return Error(Error::Kind::RecoveryUnwritable, m_unusable->path, m_unusable->detail);
    ++m_generation;
    m_foldTail.reset();
    close();
    const QString text = m_editor.text();
    // A file already there holds unsaved text too (an earlier session's, being put back): it is
    // only replaced by one on disk.
    const Result<RecoveryFile::Made> made = m_file->make({ m_editing.curFile(), text });
    const Result<int> put = made ? m_file->put(*made, m_onDisk) : Result<int>(made.error());
    if (!put) {
        failed(put.error());
        return put.error();
    }
    m_retryTimer.stop();
    if (std::exchange(m_failing, false) && m_status)
        m_status->say(StatusLine::Note::RecoveryKeptAgain);
    m_fd = *put;
    m_append.start(m_fd, FileSize(m_fd));
    m_onDisk = true;
    m_changeBytes = 0;
    m_moves = 0;
    m_folderUnsynced = true;
    syncSoon();
    return {};
}

void EditJournal::follow(const TextChange &change)
{
    if (m_fd < 0)
        return;
    const qsizetype length = m_editor.length();
    if (length == 0) {
        settled();
        return;
    }
    const QByteArray record = journal::change(change.at, change.removed, change.insertedText());
    append(record);
    if (m_fd < 0)
        return;
    m_changeBytes += record.size();
    m_moves += length - change.at;
    if (!m_foldTail && (m_changeBytes >= FoldBytes || m_moves >= FoldMoves))
        fold();
}

void EditJournal::append(const QByteArray &record)
{
    if (!m_append.append(record.constData(), std::size_t(record.size()))) {
        // Begun again from the whole text.
        failed(m_file->unwritable(errno));
        ++m_generation;
        m_foldTail.reset();
        close();
        return;
    }
    if (m_foldTail)
        *m_foldTail += record;
    syncSoon();
}

void EditJournal::close()
{
    m_append.stop();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void EditJournal::failed(const Error &error)
{
    if (!std::exchange(m_failing, true)) {
        qWarning("recovery journal: %s: %s", qPrintable(error.path), qPrintable(error.detail));
        // Only unsaved text is written, so there is some to lose.
        if (m_status)
            m_status->say(StatusLine::Note::RecoveryUnwritable, error);
    }
    m_retryTimer.start();
}

void EditJournal::syncSoon()
{
    if (!m_syncTimer.isActive())
        m_syncTimer.start();
}

void EditJournal::fold()
{
    // The whole text is built and written on the worker; the changes meanwhile go on into the
    // journal in place, and into the new one once it is made, which then takes its place.
    m_foldTail = QByteArray();
    m_foldGeneration = m_generation;
    post([this, key = m_editing.curFile(), text = m_editor.textLater()] {
        Result<RecoveryFile::Made> made = m_file->make({ key, text() });
        // Synced here, so that putting it in place on the editor's thread need not wait.
        if (made && ::fdatasync(made->fd()) != 0)
            made = m_file->unwritable(errno);
        {
            const Worker::Lock lock = m_worker.lock();
            m_folded = std::make_unique<Result<RecoveryFile::Made>>(std::move(made));
        }
        QMetaObject::invokeMethod(
            &m_context, [this] { takeFold(); }, Qt::QueuedConnection);
    });
}

void EditJournal::takeFold()
{
    std::unique_ptr<Result<RecoveryFile::Made>> folded;
    {
        const Worker::Lock lock = m_worker.lock();
        folded = std::move(m_folded);
    }
    if (!folded)
        return;
    if (!*folded) {
        qWarning("recovery journal: %s: %s", qPrintable(folded->error().path),
                 qPrintable(folded->error().detail));
        m_foldTail.reset();
        return;
    }
    const RecoveryFile::Made &made = **folded;
    // The note was stored or dropped meanwhile, or a write failed: the made one is dropped.
    if (!m_foldTail || m_foldGeneration != m_generation || m_fd < 0) {
        m_foldTail.reset();
        return;
    }
    const QByteArray tail = std::move(*m_foldTail);
    m_foldTail.reset();
    if (!WriteAll(made.fd(), tail.constData(), std::size_t(tail.size())))
        return;
    const Result<int> put = m_file->put(made, false);
    if (!put)
        return;
    close();
    m_fd = *put;
    m_append.start(m_fd, FileSize(m_fd));
    m_changeBytes = tail.size();
    m_moves = 0;
    m_folderUnsynced = true;
    syncSoon();
}

Result<> EditJournal::flush()
{
    if (!m_editing.isDirty() || m_editor.length() == 0) {
        settled();
        return {};
    }
    if (!m_file)
        return Error(Error::Kind::RecoveryUnwritable, m_unusable->path, m_unusable->detail);
    if (m_fd < 0) {
        if (const Result<> begun = begin(); !begun)
            return begun;
    }
    if (::fdatasync(m_fd) != 0 || !m_file->syncFolder())
        return m_file->unwritable(errno);
    m_folderUnsynced = false;
    return {};
}

void EditJournal::settle()
{
    {
        Worker::Lock lock = m_worker.lock();
        m_worker.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
    }
    takeFold();
}

void EditJournal::post(std::function<void()> job)
{
    m_worker.post([&] { m_jobs.push_back(std::move(job)); });
    m_worker.start([this] { work(); });
}

void EditJournal::work()
{
    Worker::Lock lock = m_worker.lock();
    for (;;) {
        // A job handed over before the stop is still done.
        m_worker.wait(lock, [this] { return !m_jobs.empty(); });
        if (m_jobs.empty())
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        job();
        lock.lock();
        m_busy = false;
        m_worker.wake();
    }
}

} // namespace tavrin
