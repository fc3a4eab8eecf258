#pragma once
// Keeps the editor's unsaved text in the recovery file as a journal. At the first change the
// file starts with the whole text; every change after it is appended as it happens, from the
// editor's thread (JournalAppend), so that the process may end at any moment after (a kill, a
// crash, the display gone) without losing what it took up: the kernel keeps what was written.
// A worker syncs it about once a second and, once it has grown, folds it into a journal of the
// whole text again. Once the note is stored or dropped, the file goes.

#include "editing/statusline.h"
#include "editing/unsavedwatch.h"
#include "journalappend.h"
#include "recoveryfile.h"
#include "store/worker.h"

#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

class Editor;
class ModPub;
struct TextChange;

class EditJournal final : public UnsavedWatch
{
public:
    // How soon what was written is synced to disk.
    static constexpr int SyncMs = 1000;
    // Folded once its changes take this many bytes, or once replaying them would move about this
    // many characters (a change in a long text moves the rest of it).
    static constexpr qsizetype FoldBytes = qsizetype(1) << 20;
    static constexpr qsizetype FoldMoves = qsizetype(1) << 30;
    // A journal that could not be written (a full disk) is begun again this long after, not at
    // the next key: each try writes the whole text.
    static constexpr int RetryMs = 3000;

    // With no file (the state folder unusable, the error given) it keeps nothing, and says so
    // when asked to keep something now.
    EditJournal(Result<RecoveryFile> file, const ModPub &editing, Editor &editor);
    // Closes the journal, leaving it in place.
    ~EditJournal() override;
    EditJournal(const EditJournal &) = delete;
    EditJournal &operator=(const EditJournal &) = delete;

    const std::optional<RecoveryFile> &file() const { return m_file; }
    // Why there is no file, if there is none.
    const std::optional<Error> &unusable() const { return m_unusable; }
    // Where a journal that cannot be written, and one written again after that, is said; none
    // when null.
    void setStatusLine(StatusLine *line) { m_status = line; }

    void changed() override;
    void settled() override;
    // Brings the file up to date now and syncs it: the text when it has unsaved changes, else
    // no file. RecoveryUnwritable when the text could not be kept.
    Result<> flush();
    // Waits until the worker has done what it was handed (a sync, a fold) and the editor's
    // thread took up its result.
    void settle();

private:
    // A journal of the whole text now, in place of the file.
    Result<> begin();
    void follow(const TextChange &change);
    void append(const QByteArray &record);
    void close();
    void syncSoon();
    // A write failed: told on the log and the status line once a run of failures, tried again
    // after RetryMs.
    void failed(const Error &error);
    void fold();
    void takeFold();
    void post(std::function<void()> job);
    void work();

    std::optional<RecoveryFile> m_file;
    std::optional<Error> m_unusable;
    const ModPub &m_editing;
    Editor &m_editor;
    StatusLine *m_status = nullptr;
    QObject m_context; // of the editor's thread: the timer, and what the worker hands back
    QTimer m_syncTimer;
    QTimer m_retryTimer;
    std::shared_ptr<EditJournal *> m_alive = std::make_shared<EditJournal *>(this);

    int m_fd = -1; // the journal in place, open while the text has unsaved changes
    JournalAppend m_append; // to m_fd
    bool m_onDisk = false; // a file may be at its place
    bool m_folderUnsynced = false;
    bool m_failing = false; // the last write failed, and the log and the status line said so
    qsizetype m_changeBytes = 0; // of the changes since the last whole text
    qsizetype m_moves = 0;
    quint64 m_generation = 0; // counts journals begun and gone, so a late fold is told apart
    // While a fold is made: the records since its text was taken, for it too.
    std::optional<QByteArray> m_foldTail;
    quint64 m_foldGeneration = 0;

    // Under the worker's lock.
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    std::unique_ptr<Result<RecoveryFile::Made>> m_folded;
    Worker m_worker; // started by the first job
};

} // namespace tavrin
