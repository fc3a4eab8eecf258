#pragma once
// One store's recovery file on disk: the journal of the unsaved text of the editor's note and
// that note's key (none for a new note), or a copy an earlier version left (see journalformat.h).
// Made whole or not at all, readable by the user alone; never through a symbolic link.

#include "journalformat.h"
#include "store/error.h"

#include <QString>
#include <memory>
#include <optional>

namespace tavrin::fileio {
class PendingFile;
}

namespace tavrin {

class RecoveryFile
{
public:
    // The copy of the store at storePath, in the state folder; empty when that folder is unusable.
    static Result<RecoveryFile> forStore(const QString &storePath);
    explicit RecoveryFile(QString path)
        : m_path(std::move(path))
    { }

    QString path() const { return m_path; }
    // RecoveryUnwritable for the system's error code, its refusal saying why where it can.
    Error unwritable(int code) const;
    // Anything at the copy's place, a symbolic link too.
    bool exists() const;

    // Replaces the file atomically (a temporary file renamed over it) by a journal of copy alone,
    // synced to disk. A symbolic link at its place is replaced, never followed.
    Result<> write(const RecoveredText &copy) const;

    // A journal being made beside the file, not yet in its place; dropped unless put there.
    struct Made
    {
        std::shared_ptr<fileio::PendingFile> file;
        int fd() const;
    };
    // Makes one whose first record is base; more may be written to fd() before it is put.
    Result<Made> make(const RecoveredText &base) const;
    // Puts a made journal in the file's place, synced to disk first when durable: a descriptor of
    // its own, to append to.
    Result<int> put(const Made &made, bool durable) const;
    // Syncs the folder, so that the file's name and any removal in it survive a crash.
    bool syncFolder() const;

    // Nothing when there is no file. RecoveryUnreadable when it does not read back: damaged
    // before its last record, cut short in its first, not UTF-8, another version's, or not a
    // plain file.
    Result<std::optional<RecoveredText>> read() const;
    // With the folder synced after, unless the caller syncs it later (syncFolder).
    Result<> remove(bool syncFolder = true) const;
    // Moves the copy out of the way, unchanged, under a name of its own beside it, so that no
    // later copy replaces it. The name it now has.
    Result<QString> setAside() const;

private:
    QString m_path;
};

} // namespace tavrin
