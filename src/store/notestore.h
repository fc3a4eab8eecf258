#pragma once
// NoteStore (modData): one SQLite connection to the store file and every statement the
// program runs against the table allfiles; values are always bound, never spliced into SQL.

#include "changefeed.h"
#include "engine.h"
#include "error.h"
#include "noterows.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tavrin {

class DamageCheck;
class OnlineBackup;
class SpaceReturn;

struct NoteRow
{
    QString key;
    QString title;
};

// What a save left in the store.
struct StoredNote
{
    QString title; // the title as the store now holds it
    int rowsChanged = 0; // how many rows had the key (an update of a removed row changes none)
};

// The row a note was loaded from, or last stored to, and the text it held then: a save checks
// that the row still holds it before writing over it.
struct NoteBase
{
    QString key; // empty for a new note
    qint64 rowid = 0;
    QString text;
};

// What a save did; the caller's NoteBase for the next save.
struct SavedNote
{
    NoteBase base;
    QString title;
    // The row had changed (or gone to another note) since it was loaded: the text went to a new
    // note under a new key, and the row was left alone.
    bool asNewNote = false;
};

// What the list read saw of the store: the engine's count of other connections' commits and ours.
struct ListStamp
{
    qint64 dataVersion = 0;
    quint64 ownWrites = 0;
    bool operator==(const ListStamp &) const = default;
};

// An item of the trash: a deleted note, or text that was never stored (a draft). Times are
// milliseconds since the epoch; start is the text's first line, at most a few hundred characters.
struct TrashItem
{
    qint64 id = 0;
    qint64 deletedAtMs = 0;
    bool draft = false;
    QString key; // the note's key; for a draft, the note it was a change of (or empty)
    QString title;
    QString start;
};

// A text a save replaced, kept for its note.
struct NoteVersion
{
    qint64 id = 0;
    qint64 savedAtMs = 0;
    QString start;
};

// A change decided on what a writer read some time before (the notes folder).
struct CheckedChange
{
    bool remove = false; // otherwise text is put: over the key's first row, or as a new note
    QString key;
    QString text;
};

// A note an import brings: under key, left out when a note has it; or, with no key, under the
// clock key of created, the next free second on a clash.
struct NewRow
{
    QString key;
    QDateTime created;
    QString title; // empty: the title rule on text
    QString text;
};

// How long the trash keeps an item.
inline constexpr int TrashDays = 30;

struct StoreOpenOptions
{
    int busyTimeoutMs = 2000;
    QString vfs; // an SQLite VFS by name, for fault-injection tests
};

class NoteStore
{
public:
    inline static const QString FileName = QStringLiteral("db.mdb");

    using OpenOptions = StoreOpenOptions;

    // Opens the store at path read-write. It is never created: a missing file, a file that is not
    // a database, a store locked by another writer or one without a usable allfiles fails, and
    // nothing is written.
    static Result<std::unique_ptr<NoteStore>> OpenStore(const QString &path,
                                                        const OpenOptions &options = {});
    ~NoteStore();
    NoteStore(const NoteStore &) = delete;
    NoteStore &operator=(const NoteStore &) = delete;

    QString path() const { return m_path; }
    // What a read-only connection of another thread's own needs to reach the same file.
    StoreAddress address() const { return { m_path, m_vfs }; }
    // The engine's connection, for tests and benchmarks that look at the store past its own
    // code; nothing in the program uses it.
    sqlite3 *engineHandle() const { return m_db.handle(); }
    // What this connection writes and whether others did; subscribe on the store's thread.
    ChangeFeed &changeFeed() const { return *m_feed; }

    // Every note's key and title, higher f_istop first, then newest key first. Space for the
    // rows of the hint is taken at once; the read fills room, when given, instead of new memory.
    Result<NoteRows> listNotes(const NoteRows *sizeHint = nullptr, NoteRows *room = nullptr) const;
    // Taken before a list read: when a later stamp has the same dataVersion, no other connection
    // has written since, and ownWrites tells how many of our statements have.
    Result<ListStamp> listStamp() const;
    // The 0-based row of the note with that key in the list's order, counted in the list's index;
    // nullopt when no note has it or its f_istop is Null.
    Result<std::optional<qsizetype>> listPlace(const QString &key) const;
    // The text of the first note with that key; nullopt when there is none.
    Result<std::optional<QString>> readNoteText(const QString &key) const;
    Result<bool> keyExists(const QString &key) const;

    // The text of the row with rowid, if it still has key, or else of the first row with key;
    // nullopt when no row has it. Duplicated keys (a store without the unique index) each load
    // their own row.
    Result<std::optional<NoteBase>> readNote(const QString &key, qint64 rowid) const;
    // Stores text, with its title, over the base's row in one transaction: only if that row still
    // holds the base's text (otherwise under a new clock key for now), and committed only when the
    // row read back holds exactly the key, title and text sent. A new note (empty key) takes a new
    // clock key; a row that went away is put back under its key.
    Result<SavedNote> SaveNote(const NoteBase &base, const QString &text, const QDateTime &now);
    // Every delete keeps what it removes in the trash, in the same transaction: the row exactly
    // as it was (key, title, text, f_istop, f_tag) with its note's versions, read back before the
    // row goes. When that copy cannot be made the user's delete (DeleteNoteRow) deletes nothing
    // and fails with TrashNotKept, saying why; the deletes of notes that went away elsewhere
    // still go ahead, and takeKeepFailure() says why.
    //
    // Deletes that one row (or, if it is gone, the first with key); unsaved, when given and
    // not the row's text, goes to the trash beside it as a draft. ForGood keeps nothing.
    enum class Keep { InTrash, ForGood };
    Result<> DeleteNoteRow(const QString &key, qint64 rowid, const QDateTime &now,
                           const QString *unsaved = nullptr, Keep keep = Keep::InTrash);

    // Pins the note (f_istop 1, first in the list) or unpins it (0), touching nothing else of its
    // row: the row with rowid if it still has key, else the key's first row. Committed only when
    // the row reads back so; NoteGone when no row has the key.
    Result<> setPinned(const QString &key, qint64 rowid, bool pinned);

    // What start-up found that does not stop the program: a read-only store, text columns that
    // turn text into numbers, duplicated keys.
    const std::vector<Error> &warnings() const { return m_warnings; }
    // The damage check, made on first use and started by the caller; once it exists a write
    // waits for it to stop first, and once it finds damage every write is refused with that error.
    DamageCheck &damageCheck();

    // Insert and update store the text with its title.
    Result<StoredNote> InsertNote(const QString &key, const QString &text);
    Result<StoredNote> UpdateNote(const QString &key, const QString &text);
    // Inserts a row whose title and text the caller has already made (the folder import).
    Result<> insertRow(const QString &key, const QString &title, const QString &text);
    // Rows from the first, in one transaction, for as long as maxMs (at least one): for each
    // carried out, its key, empty when left out. runs carries from one call to the next the
    // seconds the clock keys given so far hold, as runs (first second -> one past the last).
    Result<std::vector<QString>> insertRows(std::span<const NewRow> rows, int maxMs,
                                            std::map<qint64, qint64> &runs);
    // Every row with key, each to the trash (see DeleteNoteRow): the delete for a note that went
    // away elsewhere.
    Result<> DeleteNote(const QString &key, const QDateTime &now = QDateTime::currentDateTime());
    // Every row, each to the trash (the import's rebuild).
    Result<> deleteAll(const QDateTime &now = QDateTime::currentDateTime());
    // The same a slice at a time: the rows after rowid `after`, in rowid order, each to the trash
    // with its versions as deleteAll keeps them, for as long as maxMs (at least one row) in one
    // transaction; on failure nothing of the slice was done.
    struct TrashedSlice
    {
        std::vector<qint64> trashIds; // the trash items made, in order
        qint64 lastRowid = 0; // where the next slice goes on
        qsizetype rows = 0; // rows deleted
        bool done = false; // no row was left after the slice
    };
    Result<TrashedSlice> trashSlice(qint64 after, const QDateTime &now, int maxMs);
    Result<qint64> rowCount() const;

    // History. A save that replaces a note's stored text keeps the replaced text as a version
    // of that note, thinned (thinning.h); SaveNote does so for its own row and, when another
    // writer replaced the row since it was loaded, for the text that writer replaced.
    // ReplaceNoteText is the same for a writer without a loaded base: it sets the text (and
    // title) of key's first row in one transaction, keeping the text it replaces. rowsChanged is
    // 0 when no row has the key. A version that cannot be kept never stops the save;
    // takeKeepFailure() then says why.
    Result<StoredNote> ReplaceNoteText(const QString &key, const QString &text,
                                       const QDateTime &now);
    // Changes from the first, in order, in one transaction, for as long as maxMs (at least one):
    // for each carried out, whether it was written. unchanged(i, now) tells whether change i still
    // meets the note it was decided on (now: the text of the key's first row, nullopt when no row
    // has it); when not, nothing is written for it. A put keeps the text it replaces as a
    // version, a delete keeps every row of the key in the trash, as ReplaceNoteText and
    // DeleteNote do.
    Result<std::vector<bool>>
    writeChecked(std::span<const CheckedChange> changes,
                 const std::function<bool(qsizetype, const std::optional<QString> &)> &unchanged,
                 const QDateTime &now, int maxMs);
    // The note's versions, newest first; empty when it has none.
    Result<std::vector<NoteVersion>> listVersions(const QString &key) const;
    Result<std::optional<QString>> versionText(qint64 id) const;

    // The trash. Text the user dropped unstored (the new-note command), kept as a draft; read
    // back before the commit, so that a success means the trash holds it.
    Result<> KeepDraft(const QString &text, const QDateTime &now);
    // Newest first.
    Result<std::vector<TrashItem>> listTrash() const;
    Result<std::optional<QString>> trashText(qint64 id) const;
    // Puts the item back as a note and returns its key: a deleted note under its own key unless
    // a note has it, a draft (or a note whose key is taken) under a new clock key. Its versions
    // come back with it.
    Result<QString> RestoreFromTrash(qint64 id, const QDateTime &now);
    // The same for the items from the first, in one transaction, for as long as maxMs (at least
    // one): how many were handled. An item no longer in the trash is passed over.
    Result<qsizetype> restoreFromTrash(std::span<const qint64> ids, const QDateTime &now,
                                       int maxMs);
    // Removes one item, or all, with their versions, for good.
    Result<> RemoveFromTrash(qint64 id);
    Result<> EmptyTrash();
    // Removes up to limit items older than TrashDays before now; how many went (0: nothing
    // left to remove). Each call is one short transaction, so a save never waits long for it.
    Result<int> pruneTrash(const QDateTime &now, int limit);

    // A daily copy's notes in place of the store's, in one transaction (BackupRestore when the
    // copy is not whole or the store refuses, and then nothing changed); how many there are now.
    // The notes replaced are not kept: the copy made before a restore holds them.
    Result<qint64> replaceNotesFrom(const QString &copyPath);

    // Why the last trash or history copy could not be made (a read-only or damaged store, a
    // table of that name that is not ours), once: the next call returns nullopt.
    std::optional<Error> takeKeepFailure();

    // The engine's online backup of this store into target, through this connection, for use on
    // the store's thread: what this connection writes meanwhile reaches the copy as well, so
    // such writes never make the copy start over (another connection's still do).
    std::unique_ptr<OnlineBackup> backupInto(const Connection &target) const;

    // What gives the space of large frees back to the file system; null before the first.
    const SpaceReturn *spaceReturn() const { return m_spaceReturn.get(); }

    // The clock key for `now`, moved on a second at a time while a note already has it.
    Result<QString> newClockKey(const QDateTime &now) const;

private:
    explicit NoteStore(QString path);
    // Runs one writing statement with its texts bound; the rows it changed.
    Result<int> exec(const char *sql, std::initializer_list<QString> values) const;
    Error statementError(const Statement &failed) const;
    // The connection's last failure.
    Error engineError(const Connection &db) const;
    // The damage check's finding, when it found any.
    std::optional<Error> writeRefusal() const;
    // Also learns whether keys are unique.
    std::vector<Error> collectWarnings();
    // Runs work in one BEGIN IMMEDIATE transaction on the engine's handle, committed when it
    // succeeds; counted as a write.
    Result<> writeTransaction(const std::function<Result<>(const Connection &)> &work);
    // One trash item back as a note inside an open write transaction (RestoreFromTrash).
    Result<QString> restoreItem(const Connection &db, qint64 id, const QDateTime &now);
    // A large free was committed: its pages go back to the file system in the background.
    void spaceFreed();
    // Records a trash or history copy that could not be made.
    void keepFailed(const Error &why);

    QString m_path;
    OwnedConnection m_own;
    // Ends before the connection closes.
    std::unique_ptr<StatementCache> m_statements;
    Connection m_db;
    QString m_vfs;
    std::vector<Error> m_warnings;
    // A unique index on the key: the list needs no rowids to tell rows apart.
    bool m_keysUnique = false;
    std::unique_ptr<DamageCheck> m_damageCheck;
    int m_busyTimeoutMs = 2000;
    // Made by the first large free; paused by every write, as the damage check is.
    std::unique_ptr<SpaceReturn> m_spaceReturn;
    std::unique_ptr<ChangeFeed> m_feed;
    // Writes through this connection: each statement run by exec, each save.
    mutable quint64 m_writes = 0;
    std::optional<Error> m_keepFailure;
};

} // namespace tavrin
