#include "recordtable.h"

#include "notefile.h"

#include <QAnyStringView>
#include <QUtf8StringView>

namespace tavrin::notesFolder {

namespace {

constexpr quint64 Gone = 0xFFFFFFFFu; // an erased record's slot: the search goes on past it
constexpr quint64 IndexMask = 0xFFFFFFFFu;

quint64 Tag(quint64 hash)
{
    return hash & ~IndexMask;
}

} // namespace

void RecordTable::clear()
{
    m_entries.clear();
    m_names.clear();
    m_slots.clear();
    m_keys.clear();
    m_live = 0;
    m_taken = 0;
}

void RecordTable::reserve(qsizetype records)
{
    m_entries.reserve(size_t(records));
    m_names.reserve(records * 24);
    if (size_t(records) * 2 > m_slots.size())
        rehash(records);
}

void RecordTable::rehash(qsizetype records)
{
    size_t room = 16;
    while (room < size_t(records) * 2)
        room *= 2;
    m_slots.assign(room, 0);
    m_taken = 0;
    for (qint32 i = 0; i < end(); ++i) {
        if (!m_entries[size_t(i)].live)
            continue;
        const QString n = name(i);
        const quint64 hash = textHash(n);
        m_slots[slotOf(n, hash)] = Tag(hash) | quint64(i + 1);
        ++m_taken;
    }
}

size_t RecordTable::slotOf(QStringView name, quint64 hash) const
{
    const size_t mask = m_slots.size() - 1;
    size_t at = size_t(hash) & mask;
    size_t firstGone = SIZE_MAX;
    for (;; at = (at + 1) & mask) {
        const quint64 slot = m_slots[at];
        if (slot == 0)
            return firstGone != SIZE_MAX ? firstGone : at;
        if ((slot & IndexMask) == Gone) {
            if (firstGone == SIZE_MAX)
                firstGone = at;
            continue;
        }
        if (Tag(slot) == Tag(hash)
            && QAnyStringView::equal(
                QUtf8StringView(nameBytes(m_entries[size_t((slot & IndexMask) - 1)])), name))
            return at;
    }
}

qint32 RecordTable::find(QStringView name) const
{
    if (m_slots.empty())
        return None;
    const quint64 hash = textHash(name);
    const size_t mask = m_slots.size() - 1;
    for (size_t at = size_t(hash) & mask;; at = (at + 1) & mask) {
        const quint64 slot = m_slots[at];
        if (slot == 0)
            return None;
        if ((slot & IndexMask) == Gone || Tag(slot) != Tag(hash))
            continue;
        const qint32 index = qint32((slot & IndexMask) - 1);
        if (QAnyStringView::equal(QUtf8StringView(nameBytes(m_entries[size_t(index)])), name))
            return index;
    }
}

qint32 RecordTable::put(const FolderRecord &record)
{
    const qint32 index = find(record.name);
    if (index == None)
        return add(record);
    set(index, record);
    return index;
}

qint32 RecordTable::add(const FolderRecord &record)
{
    // Kept under half full, erased slots counted, so that every search ends soon.
    if (size_t(m_taken + 1) * 2 > m_slots.size())
        rehash(std::max<qsizetype>(m_live + 1, 8) * 2); // erased slots go, room doubles
    const QByteArray utf8 = record.name.toUtf8();
    const qint32 index = qint32(m_entries.size());
    m_entries.push_back({ {}, quint32(m_names.size()), quint16(utf8.size()), true, true });
    m_names += utf8;
    const quint64 hash = textHash(record.name);
    quint64 &slot = m_slots[slotOf(record.name, hash)];
    if (slot == 0)
        ++m_taken;
    slot = Tag(hash) | quint64(index + 1);
    ++m_live;
    set(index, record);
    return index;
}

void RecordTable::set(qint32 index, const FolderRecord &record)
{
    Entry &e = m_entries[size_t(index)];
    e.agreed = { record.text, record.file, record.size, record.stamp };
    e.keyIsName = record.key == record.name;
    if (e.keyIsName)
        m_keys.remove(index);
    else
        m_keys.insert(index, record.key);
}

void RecordTable::erase(qint32 index)
{
    Entry &e = m_entries[size_t(index)];
    if (!e.live)
        return;
    const QString n = name(index);
    m_slots[slotOf(n, textHash(n))] = Gone;
    e.live = false;
    m_keys.remove(index);
    --m_live;
}

QString RecordTable::name(qint32 index) const
{
    return QString::fromUtf8(nameBytes(m_entries[size_t(index)]));
}

QString RecordTable::key(qint32 index) const
{
    if (m_entries[size_t(index)].keyIsName)
        return name(index);
    return m_keys.value(index);
}

} // namespace tavrin::notesFolder
