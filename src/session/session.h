#pragma once
// Session: one open store with the editing state and the note list's logic on it, built in one
// place for the window, the tests and the benchmarks alike.

#include "editing/modpub.h"
#include "editjournal.h"
#include "findcontroller.h"
#include "notelist/clv.h"
#include "notelist/notelistmodel.h"
#include "notesfolder/foldersync.h"
#include "putback.h"
#include "store/dailybackup.h"
#include "store/damagecheck.h"
#include "store/folderimport.h"
#include "store/notestore.h"
#include "storeclaim.h"
#include "trashprune.h"

#include <memory>

namespace tavrin {

class Caption;
class Clock;
class Dialogs;
class Editor;
class ListSelection;

// What the session talks to: the window's widgets, or the tests' fakes.
struct SessionPorts
{
    Editor &editor;
    ListSelection &selection;
    Caption &caption;
    Dialogs &dialogs;
    const Clock &clock;
};

class Session
{
public:
    // Claims the store (StoreOpenElsewhere when another copy has it), opens it and fills the
    // list. On failure nothing has been written.
    static Result<std::unique_ptr<Session>> open(const QString &storePath,
                                                 const SessionPorts &ports,
                                                 const NoteStore::OpenOptions &options = {});
    // The same with the list left empty until fillList: the window can be up before a large
    // store's rows are read.
    static Result<std::unique_ptr<Session>>
    openUnfilled(const QString &storePath, const SessionPorts &ports,
                 const NoteStore::OpenOptions &options = {});
    // Reads every row into the list (StoreListUnreadable when the store will not give them).
    Result<> fillList();
    bool listFilled() const { return m_list.filled(); }
    // Whether an earlier session left unsaved text behind: restoreUnsaved needs the list for it.
    bool hasUnsavedCopy() const;
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    NoteStore &store() { return *m_store; }
    const NoteStore &store() const { return *m_store; }
    ModPub &editing() { return m_editing; }
    const ModPub &editing() const { return m_editing; }
    CLV &list() { return m_list; }
    const CLV &list() const { return m_list; }
    // The rows the list view shows.
    NoteListModel &model() { return m_model; }
    const NoteListModel &model() const { return m_model; }

    // What the store's open found that the user must hear, though the program goes on.
    const std::vector<Error> &warnings() const { return m_store->warnings(); }
    // Why no recovery copy can be kept, when none can.
    const std::optional<Error> &recoveryUnusable() const { return m_recovery.unusable(); }
    // Once the window is up: the store's damage check in a worker, the user told (through
    // reportDamage) if it finds any; after it, the trash's old items pruned (TrashPrune). Runs
    // once; later calls do nothing.
    void checkStoreInBackground();
    TrashPrune &trashPrune() { return m_prune; }
    // The store's damage check, for tests that run it step by step.
    DamageCheck &damageCheck() { return m_store->damageCheck(); }
    // After the check finished: tells the user what it found, if anything. From then on every
    // write is refused with that reason.
    void reportDamage();
    // The journal of unsaved text that outlives a crash; see restoreUnsaved.
    EditJournal &recovery() { return m_recovery; }
    // Find (Ctrl+F) on the store, and opening what it found.
    FindController &find() { return m_find; }

    // Once the editor is bound to the editing state: puts a recovery copy that an earlier
    // session left behind back into the editor, as unsaved changes of its note (or of a new note
    // when it has none or its row is gone), and tells the user. False when there was none.
    bool restoreUnsaved();
    // The user closes the window: saves; when the store refuses, asks whether to close anyway
    // and keeps the text in the recovery copy. True when the window may close.
    bool closeRequested();
    // An end no one can be asked about (a signal, the window taken away): saves without a word;
    // when the store refuses, the text goes to the recovery copy. The refusal is returned.
    Result<> endUnattended();

    // Where the status bar's passing line goes; none when null.
    void setStatusLine(StatusLine *line)
    {
        m_editing.setStatusLine(line);
        m_recovery.setStatusLine(line);
    }
    // Puts the trash item back as a note (see NoteStore::RestoreFromTrash), reads the list again
    // and opens the note as a click on its row does. Its key, or why it stayed in the trash.
    Result<QString> restoreFromTrash(qint64 id);
    // The same for several items in one step: each put back in turn (stopping at the first the
    // store refuses, in error), the list read once, and the first one opened.
    struct Restored
    {
        std::vector<QString> keys; // in the order of ids, for those put back
        std::optional<Error> error;
    };
    Restored restoreFromTrash(const std::vector<qint64> &ids);
    // Text from outside the window (another start, the capture window) as a new note under a
    // new clock key; the list shows it, and the editor, its note and unsaved text stay as they
    // are. Its key, or why the store refused it. The list takes its row in place, or reads
    // every row again when another program wrote meanwhile; Soon: once the events in hand are
    // done, so that the caller can answer first.
    enum class ListUpdate : bool { Now, Soon };
    Result<QString> addNote(const QString &text, ListUpdate update = ListUpdate::Now);
    // The notes folder: every note also a file there, kept in step both ways. An empty folder
    // turns it off. Set before the window is up, it starts with startNotesFolder; set later, at
    // once.
    void setNotesFolder(const QString &folder);
    QString notesFolder() const { return m_notesFolder; }
    // Once the window has been painted: the folder's sync in its worker.
    void startNotesFolder();
    // The running sync, for the window's progress; null when there is none.
    notesFolder::FolderSync *folderSync() { return m_folderSync.get(); }

    // The store's daily verified copies. Once the window has been painted: the day's copy, if
    // it has none yet, in the copy's worker; what goes wrong is told, each kind once.
    void startDailyBackup();
    DailyBackup &backups() { return *m_backups; }
    // Puts a copy's notes in place of the store's (the caller has made a copy of the store
    // first): the editor's note is saved first (when the store refuses, nothing is restored),
    // then emptied, and the list is read again. How many notes the store now holds.
    Result<qint64> restoreBackup(const QString &copyPath);

    // The two hidden import items, from the folder the program runs in.
    modData::SyncReport syncFromFolder(const QString &folder);
    Result<modData::SyncReport> rebuildFromFolder(const QString &folder);
    // An import that runs while the window answers (ImportJob): the reader on a worker, the
    // writes between the window's events; when it ends (done or cancelled) the list is read
    // again. Null when one already runs. The rebuild first moves every note to the trash, a
    // slice at a time between the window's events (the report's cleared items); when the store
    // refuses, nothing is imported.
    ImportJob *startImport(ImportReader reader);
    ImportJob *startRebuild(const QString &folder);
    ImportJob *runningImport() const { return m_import.get(); }
    // 撤销导入: exactly those notes to the trash, in short transactions between the window's
    // events (PutBack); once done the list is read again and done is told. False, and nothing
    // done, while an import or another such step runs.
    bool undoImport(const std::vector<ImportedNote> &imported, PutBack::Done done = {});
    // 放回 after a rebuild: the notes it imported to the trash as 撤销导入 does, then exactly the
    // notes it moved there back under their own keys, with their versions; the same way.
    bool putBackRebuild(const ImportReport &report, PutBack::Done done = {});

private:
    ImportJob *runImport(ImportReader reader, bool clearFirst);
    bool putBack(const std::vector<ImportedNote> &toTrash, std::vector<qint64> toRestore,
                 PutBack::Done done);
    Session(std::unique_ptr<StoreClaim> lock, std::unique_ptr<NoteStore> store,
            const SessionPorts &ports);
    // What a sync of the notes folder found that the user must hear, each thing once. A message
    // runs the events while it is up: what comes meanwhile is told after it, together.
    void tellFolderSync(const notesFolder::SyncReport &report);
    // A daily copy that was not made, told once for each kind.
    void tellBackupFailed(const Error &error);
    void tellFolderSyncNow(const notesFolder::SyncReport &report);

    std::unique_ptr<StoreClaim> m_lock; // given up last
    std::unique_ptr<NoteStore> m_store;
    Editor &m_editor;
    ListSelection &m_selection;
    Dialogs &m_dialogs;
    NoteListModel m_model;
    ModPub m_editing;
    CLV m_list;
    EditJournal m_recovery;
    FindController m_find; // goes before the store it watches
    const Clock &m_clock;
    TrashPrune m_prune;
    QString m_notesFolder;
    bool m_folderWanted = false; // startNotesFolder has run
    std::unique_ptr<notesFolder::FolderSync> m_folderSync; // goes before the store
    std::unique_ptr<DailyBackup> m_backups; // goes before the store
    std::unique_ptr<ImportJob> m_import; // goes before the store
    std::unique_ptr<PutBack> m_putBack; // the same
    bool m_toldBackupFull = false;
    bool m_toldBackupFailed = false;
    bool m_damageCheckStarted = false;
    bool m_damageChecked = false;
    std::optional<Error> m_untoldBackupCheck; // until the store's own check has finished
    bool m_toldFolderMissing = false;
    bool m_toldDeletesRefused = false;
    bool m_toldFolderStoreRefused = false;
    std::optional<Error> m_lastFolderError;
    bool m_tellingFolderSync = false;
    std::optional<notesFolder::SyncReport> m_untoldFolderSync;
};

} // namespace tavrin
