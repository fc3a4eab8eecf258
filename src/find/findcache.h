#pragma once
// The find index of a store kept between sessions: a file in $XDG_CACHE_HOME/tavrin (0600, in a
// 0700 folder: it holds note text) that is mapped rather than read, taken only while the store's
// fingerprint is the one it was made at; and beside it the rows written since, with the
// fingerprint after them, so that a session's own saves do not cost the next one a full read.

#include "gramindex.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

namespace fileio {
class PendingFile;
}

class FindCache
{
public:
    // ReadOnly makes nothing and removes nothing: the folder is used only when it is already
    // this user's 0700 folder, and a cache that does not fit is left where it is.
    enum class Access { ReadWrite, ReadOnly };
    explicit FindCache(const QString &storePath, Access access = Access::ReadWrite);
    ~FindCache();

    // The folder the files go in; empty when it cannot be had.
    QString folder() const { return m_folder; }
    QString indexPath() const { return m_index; }
    QString changesPath() const { return m_changes; }

    // What the store looks like now; none when no fingerprint can tell its changes.
    std::optional<GramIndex::Stamp> stamp() const;

    // The index kept for the store at now, and in changed the rows to read again over it; null
    // when there is none that fits.
    std::unique_ptr<GramIndex> open(const GramIndex::Stamp &now,
                                    std::vector<qint64> &changed) const;

    // A writer into a new private file: in the cache folder, else an unnamed one in the
    // temporary folder, else memory.
    std::unique_ptr<BlobWriter> writer();
    // The file the last writer wrote becomes the store's index, synced; the files of writers
    // whose process is gone (any store's) are removed.
    void commit();
    // Whatever the last writer wrote is dropped.
    void abandon();

    // Records that the store at now is the index's base with these rows read again.
    void keepChanges(const GramIndex::Stamp &base, const GramIndex::Stamp &now,
                     const std::vector<qint64> &rows) const;
    void dropChanges() const;
    // Removes the index and its changes: they were found damaged, or changed under a search.
    void discard() const;

    // The rows of a changes file's bytes for the index made at base, when the store is now at
    // now; none when the bytes are not a whole changes file of this version for the two.
    static std::optional<std::vector<qint64>> ReadChanges(const char *bytes, std::size_t size,
                                                          const GramIndex::Stamp &base,
                                                          const GramIndex::Stamp &now);

private:
    void remove(const QString &path) const;

    QString m_store;
    Access m_access;
    QString m_folder;
    QString m_index;
    QString m_changes;
    std::unique_ptr<fileio::PendingFile> m_pending; // the last writer's file, until committed
};

} // namespace tavrin
