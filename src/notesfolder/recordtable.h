#pragma once
// The records of what store and folder last agreed on, in memory by file name. A large folder has
// a million of them: each is its hashes, its stamp, a 32-bit size and where its name's UTF-8
// begins in one shared buffer (it ends where the next one's begins), found through an open table
// of 32-bit indexes with a byte of each name's hash beside them; a key is kept apart only when it
// is not its name, a size only when it does not fit. The large arrays are pages of their own.

#include "pagedvector.h"
#include "store/folderstates.h"
#include "threeway.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <limits>

namespace tavrin::notesFolder {

class RecordTable
{
public:
    static constexpr qint32 None = -1;

    struct Agreement
    {
        Hash text = 0;
        Hash file = 0;
        qint64 size = -1;
        qint64 stamp = -1;
    };

    void clear();
    void reserve(qsizetype records);
    qsizetype size() const { return m_live; }
    bool empty() const { return m_live == 0; }

    // A record's index stays its own until it is erased; None when name has no record.
    qint32 find(QStringView name) const;
    // Made or replaced: its index.
    qint32 put(const FolderRecord &record);
    // Made, for a name that has no record (as each of a file's records, which holds a name once).
    qint32 add(const FolderRecord &record);
    void erase(qint32 index);

    // Every index given out lies below end(); erased ones are not live.
    qint32 end() const { return qint32(m_entries.size()); }
    bool live(qint32 index) const { return m_entries[size_t(index)].size != Erased; }
    Agreement agreement(qint32 index) const;
    QString name(qint32 index) const;
    QString key(qint32 index) const;

private:
    // Entry::size beside a size that fits: an erased record's, and one kept in m_sizes.
    static constexpr qint32 Erased = std::numeric_limits<qint32>::min();
    static constexpr qint32 Large = Erased + 1;

    struct Entry
    {
        Hash text = 0;
        Hash file = 0;
        qint64 stamp = -1;
        quint32 nameAt = 0; // in m_names
        qint32 size = -1;
    };
    QByteArrayView nameBytes(qint32 index) const;
    // Slot for name: the one holding it, or the empty one where it would go.
    size_t slotOf(QStringView name, quint64 hash) const;
    // A table for records (erased slots gone), kept under half full.
    void rehash(qsizetype records);
    void set(qint32 index, const FolderRecord &record);

    PagedVector<Entry> m_entries;
    PagedVector<char> m_names;
    // Per slot: index + 1; 0 is empty, Gone erased. Beside each, the top byte of its name's hash.
    PagedVector<quint32> m_slots;
    PagedVector<quint8> m_tags;
    QHash<qint32, QString> m_keys; // the keys that are not their names
    QHash<qint32, qint64> m_sizes; // the sizes that do not fit in Entry::size
    qsizetype m_live = 0;
    qsizetype m_taken = 0; // slots not empty, erased ones included
};

} // namespace tavrin::notesFolder
