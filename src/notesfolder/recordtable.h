#pragma once
// The records of what store and folder last agreed on, in memory by file name. A large folder has
// a million of them: each is a few numbers and its name's UTF-8 in one shared buffer, found
// through an open table of indexes; a key is kept apart only when it is not its name.

#include "store/folderstates.h"
#include "threeway.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <vector>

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
    bool live(qint32 index) const { return m_entries[size_t(index)].live; }
    const Agreement &agreement(qint32 index) const { return m_entries[size_t(index)].agreed; }
    QString name(qint32 index) const;
    QString key(qint32 index) const;

private:
    struct Entry
    {
        Agreement agreed;
        quint32 nameAt = 0; // in m_names
        quint16 nameBytes = 0;
        bool keyIsName = true;
        bool live = false;
    };
    QByteArrayView nameBytes(const Entry &e) const
    {
        return QByteArrayView(m_names.constData() + e.nameAt, e.nameBytes);
    }
    // Slot for name: the one holding it, or the empty one where it would go.
    size_t slotOf(QStringView name, quint64 hash) const;
    // A table for records (erased slots gone), kept under half full.
    void rehash(qsizetype records);
    void set(qint32 index, const FolderRecord &record);

    std::vector<Entry> m_entries;
    QByteArray m_names;
    // Per slot: the name's hash in the high half, index + 1 in the low; 0 is empty, Gone erased.
    std::vector<quint64> m_slots;
    QHash<qint32, QString> m_keys; // the keys that are not their names
    qsizetype m_live = 0;
    qsizetype m_taken = 0; // slots not empty, erased ones included
};

} // namespace tavrin::notesFolder
