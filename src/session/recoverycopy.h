#pragma once
// Keeps the recovery copy in step with the editor: shortly after a change, a copy of the text is
// handed to a worker thread that writes it, so typing never waits for the disk; once the note is
// stored or dropped, the copy goes. An exit() while it lives (how the platform ends the
// process when the display connection is lost, with no event before) brings the copy up to
// date first, whatever the timer says; so does the program's _exit (see ui/processend.cpp).

#include "editing/unsavedwatch.h"
#include "recoveryfile.h"
#include "store/worker.h"

#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <optional>
#include <thread>

namespace tavrin {

class Editor;
class ModPub;

class RecoveryCopy final : public UnsavedWatch
{
public:
    // The text is taken once typing has paused this long, so that taking it (a copy of the whole
    // text, long for a long note) does not fall between keys; a change is on disk within about
    // this time plus one write.
    static constexpr int DelayMs = 400;
    // Unbroken typing is taken at least this often.
    static constexpr int MaxDelayMs = 3000;

    // With no file (the state folder unusable, the error given) it keeps nothing, and says so
    // when asked to keep something now.
    RecoveryCopy(Result<RecoveryFile> file, const ModPub &editing, const Editor &editor);
    // Finishes the write or removal already handed over; takes no new copy.
    ~RecoveryCopy() override;
    RecoveryCopy(const RecoveryCopy &) = delete;
    RecoveryCopy &operator=(const RecoveryCopy &) = delete;

    const std::optional<RecoveryFile> &file() const { return m_file; }
    // Why there is no file, if there is none.
    const std::optional<Error> &unusable() const { return m_unusable; }

    void changed() override;
    void settled() override;
    // Brings the copy up to date now and waits for it: the text when it has unsaved changes,
    // else no copy. RecoveryUnwritable when the text could not be kept.
    Result<> flush();

    // Brings every living copy up to date now, as the process is about to end without a word
    // to anyone (an exit(), the program's _exit): directly on the editor's thread, else by asking
    // that thread and waiting at most EndWaitMs. Safe from any thread.
    static void keepAllBeforeEnd();
    static constexpr int EndWaitMs = 5000;

private:
    void keepNow();

    struct Job
    {
        // The key, its text to come from the editor's textLater on the worker; none: remove.
        std::optional<RecoveredText> write;
        std::function<QString()> text;
    };
    std::optional<Job> jobNow() const;
    void hand(Job job);
    void work();

    std::optional<RecoveryFile> m_file;
    std::optional<Error> m_unusable;
    const ModPub &m_editing;
    const Editor &m_editor;
    QTimer m_timer;
    QElapsedTimer m_burst; // since the first change not yet taken
    bool m_onDisk = false; // a copy may be on disk or on its way there

    // Under the worker's lock.
    std::optional<Job> m_pending;
    bool m_busy = false;
    Result<> m_last;
    std::thread::id m_owner; // the thread of the editor, the only one that may read it
    Worker m_worker; // started by the first job
};

} // namespace tavrin
