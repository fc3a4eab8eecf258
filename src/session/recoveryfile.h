#pragma once
// One store's recovery copy on disk: the unsaved text of the editor's note and that note's key
// (none for a new note). Written whole or not at all, synced, readable by the user alone; never
// through a symbolic link.

#include "store/error.h"

#include <QString>
#include <optional>

namespace tavrin {

struct RecoveredText
{
    QString key; // empty for a note never stored
    QString text;
    bool operator==(const RecoveredText &) const = default;
};

class RecoveryFile
{
public:
    // The copy of the store at storePath, in the state folder; empty when that folder is unusable.
    static Result<RecoveryFile> forStore(const QString &storePath);
    explicit RecoveryFile(QString path)
        : m_path(std::move(path))
    { }

    QString path() const { return m_path; }
    // Anything at the copy's place, a symbolic link too.
    bool exists() const;

    // Replaces the copy atomically (a temporary file renamed over it) after syncing it to disk.
    // A symbolic link at its place is replaced, never followed.
    Result<> write(const RecoveredText &copy) const;
    // Nothing when there is no copy. RecoveryUnreadable when it does not read back whole: cut
    // short, not UTF-8, another version's, or not a plain file.
    Result<std::optional<RecoveredText>> read() const;
    Result<> remove() const;
    // Moves the copy out of the way, unchanged, under a name of its own beside it, so that no
    // later copy replaces it. The name it now has.
    Result<QString> setAside() const;

private:
    QString m_path;
};

} // namespace tavrin
