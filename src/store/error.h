#pragma once
// The core's one error type: what failed, the file or folder it concerns, and the engine's (or
// the system's) own text. The core returns it; only the window turns it into words.

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace tavrin {

struct Error
{
    enum class Kind {
        None, // what error() of a success gives
        // Opening the store at start-up.
        StoreMissing,
        StoreNotAFile,
        StoreUnopenable,
        StoreNotADatabase,
        StoreInUse,
        StoreWithoutTable,
        StoreTableUnreadable,
        StoreMissingColumns, // detail names the columns
        StoreWithoutRowid, // a WITHOUT ROWID table
        StoreUnusable,
        StoreUncreatable,
        StoreFolderBlocked, // path names what is there instead of a folder of the store's path
        StoreListUnreadable,
        StoreFolderUnusable, // path names the store
        StoreOpenElsewhere, // another running copy holds the store
        StoreUnguarded, // no folder can hold the store's lock (detail: each one tried)
        // The store's journal, write-ahead log or its index beside it is a link (path: the
        // link): the engine would write through it, or refuse it as if the store were damaged.
        StoreCompanionLinked,
        // A statement the engine refused, before anyone said what it was for.
        Statement,
        NoFreeKey,
        // What the user was doing when the store refused.
        ListRead,
        NoteRead,
        NoteGone, // note: the key of a listed note the store no longer holds
        NoteSave,
        NoteDelete,
        NotePin, // pinning or unpinning the note
        PdfUnwritable, // the PDF file (path) could not be written; detail: the system's words
        StoreClear,
        // Find: reading the store for it, and a note it found that the list no longer has.
        FindRead,
        NoteNotListed,
        // The folder import.
        FileNotRegular,
        FileUnopenable,
        FileUnreadable,
        ImportQuery,
        ImportInsert,
        FileNameNotUtf8,
        // Start-up warnings: the store opens, and the user is told.
        StoreReadOnly,
        StoreColumnsNotText, // detail: each column with its declared type
        StoreDuplicateKeys, // detail: the keys, one a line
        // The background check found damage (detail: what the engine found); writes stop.
        StoreDamaged,
        // The background check could not read the store more than once (a full disk, no memory,
        // an I/O error; detail: the engine's words). Not damage: writes go on, it is tried again.
        StoreUnchecked,
        // The store, read back before the commit, did not hold what was sent (detail: the
        // columns); nothing was written.
        SaveNotVerified,
        // Not a failure: the note's row had changed since it was loaded, so the text went to a
        // new note (note: the old key, detail: the new one).
        SavedAsNewNote,
        // The trash and the history: reading them for their windows, putting an item back,
        // removing items, and an item another window already took.
        TrashRead,
        TrashRestore,
        TrashRemove,
        TrashItemGone,
        // A delete the trash could not keep (detail: why): nothing was deleted.
        TrashNotKept,
        HistoryRead,
        // The user's state folder and the recovery copy in it.
        StateFolderUnusable,
        StateFolderBlocked, // path names what is there instead of a folder of the state folder's
                            // path
        RecoveryUnwritable,
        RecoveryUnreadable,
        // The notes folder (path: the folder, or the file named).
        NotesFolderStatesUnusable, // the record of what store and folder last held
        NotesFolderUnusable, // the folder cannot be made, read or written
        NotesFolderNotEmpty, // chosen first, it holds files of its own: it is left alone
        NotesFolderMissing, // the folder or its marker is gone: nothing is deleted until it is back
        // detail: "N K": N files vanished at once and no note of theirs is deleted, K of those
        // notes deleted a moment before and put back (their files written again)
        NotesFolderMassDelete,
        NotesFolderFileUnwritable, // the file named could not be written or removed
        NotesFolderSkipped, // detail: the names left out, one a line, each after its reason
        // Not a failure: store and folder changed notes differently, and both texts were kept
        // (detail: "key → new key" a line, the new note holding the folder's text).
        NotesFolderKeptBoth,
        // The same for two computers' changes the carrier kept both of: this computer's text
        // moved to the new note, the other's stayed (detail as for NotesFolderKeptBoth).
        NotesFolderOwnTextMoved,
        // The notes folder's own reads of the store were refused (a lock, a damaged file): the
        // sync waits and tries again by itself.
        NotesFolderStoreUnreadable,
        // The daily copies (path: the copy or its folder): the folder cannot be used, a copy
        // could not be written (a full disk is the refusal DiskFull), a copy is not whole (it
        // is removed), a copy's notes could not be put back.
        BackupFolderUnusable,
        BackupFailed,
        BackupCheckFailed,
        BackupRestore,
        // Importing from another program (path: the source, or the item of it): a source no
        // reader knows, one that cannot be read at all, an item of it left out (detail: why).
        ImportUnknownSource,
        ImportSourceUnreadable,
        ImportItemUnreadable,
        // Not a kind: how many there are, so that the window's table of words has a row for
        // each. New kinds go above it.
        Count,
    };

    // Why the engine refused, as far as it tells the user what to do about it.
    enum class Refusal {
        None, // no engine refused, or it gave no code
        Locked, // another connection holds the store
        DiskFull,
        ReadOnly, // the file (or a connection) takes no writes
        CannotOpen, // the file, or its journal beside it, cannot be opened
        Damaged, // the file is not (or no longer) a sound database
        DiskError, // a read, write or sync below the engine failed
        NoMemory,
        TooLarge, // a file would grow past the size the system allows it (a file size limit)
        Other,
    };

    Error(Kind what, QString where = {}, QString engineText = {}, Refusal why = Refusal::None)
        : kind(what)
        , cause(what)
        , path(std::move(where))
        , detail(std::move(engineText))
        , refusal(why)
    { }

    Kind kind; // what failed
    Kind cause; // the first failure, before callers named what they were doing
    QString path; // the file or folder it concerns, when one does
    QString detail; // the engine's or the system's own text
    Refusal refusal; // the engine's result code, in the words' terms
    QString note; // the key of the note it concerns, when one does

    // The same failure, concerning that file.
    Error withPath(const QString &where) const
    {
        Error e = *this;
        e.path = where;
        return e;
    }

    // The same failure, named by what the caller was doing.
    Error as(Kind what) const
    {
        Error e = *this;
        e.kind = what;
        return e;
    }
};

inline const Error &noError()
{
    static const Error none(Error::Kind::None);
    return none;
}

// A value, or the error that stopped it. Result<> carries no value.
template<typename T = void> class [[nodiscard]] Result
{
public:
    Result(T value)
        : m_state(std::move(value))
    { }
    Result(Error error)
        : m_state(std::move(error))
    { }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() { return std::get<0>(m_state); }
    const T &value() const { return std::get<0>(m_state); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    // Of a success, an Error of kind None; so that checks may always name it.
    const Error &error() const { return ok() ? noError() : std::get<1>(m_state); }

private:
    std::variant<T, Error> m_state;
};

template<> class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
    { }

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    const Error &error() const { return m_error ? *m_error : noError(); }

private:
    std::optional<Error> m_error;
};

} // namespace tavrin
