#include "recordtable.h"

#include "notefile.h"

#include <QAnyStringView>
#include <QUtf8StringView>

namespace tavrin::notesFolder {

namespace {

constexpr quint32 Gone = 0xFFFFFFFFu; // an erased record's slot: the search goes on past it

quint8 Tag(quint64 hash)
{
    return quint8(hash >> 56);
}

} // namespace

void RecordTable::clear()
{
    // Given back, not only emptied.
    m_entries = PagedVector<Entry>();
    m_names = PagedVector<char>();
    m_slots = PagedVector<quint32>();
    m_tags = PagedVector<quint8>();
    m_keys.clear();
    m_sizes.clear();
    m_live = 0;
    m_taken = 0;
}

void RecordTable::reserve(qsizetype records)
{
    // Pages reserved and not written are not taken from the system: room to spare costs nothing.
    m_entries.reserve(size_t(records));
    m_names.reserve(size_t(records) * 32);
    if (size_t(records) * 2 > m_slots.size())
        rehash(records);
}

void RecordTable::rehash(qsizetype records)
{
    size_t room = 16;
    while (room < size_t(records) * 2)
        room *= 2;
    m_slots.assign(room, 0);
    m_tags.assign(room, 0);
    m_taken = 0;
    for (qint32 i = 0; i < end(); ++i) {
        if (!live(i))
            continue;
        const QString n = name(i);
        const quint64 hash = textHash(n);
        const size_t at = slotOf(n, hash);
        m_slots[at] = quint32(i + 1);
        m_tags[at] = Tag(hash);
        ++m_taken;
    }
}

QByteArrayView RecordTable::nameBytes(qint32 index) const
{
    const size_t i = size_t(index);
    const size_t to = i + 1 < m_entries.size() ? m_entries[i + 1].nameAt : m_names.size();
    return QByteArrayView(m_names.data() + m_entries[i].nameAt,
                          qsizetype(to - m_entries[i].nameAt));
}

size_t RecordTable::slotOf(QStringView name, quint64 hash) const
{
    const size_t mask = m_slots.size() - 1;
    const quint8 tag = Tag(hash);
    size_t at = size_t(hash) & mask;
    size_t firstGone = SIZE_MAX;
    for (;; at = (at + 1) & mask) {
        const quint32 slot = m_slots[at];
        if (slot == 0)
            return firstGone != SIZE_MAX ? firstGone : at;
        if (slot == Gone) {
            if (firstGone == SIZE_MAX)
                firstGone = at;
            continue;
        }
        if (m_tags[at] == tag
            && QAnyStringView::equal(QUtf8StringView(nameBytes(qint32(slot - 1))), name))
            return at;
    }
}

qint32 RecordTable::find(QStringView name) const
{
    if (m_slots.empty())
        return None;
    const quint64 hash = textHash(name);
    const quint8 tag = Tag(hash);
    const size_t mask = m_slots.size() - 1;
    for (size_t at = size_t(hash) & mask;; at = (at + 1) & mask) {
        const quint32 slot = m_slots[at];
        if (slot == 0)
            return None;
        if (slot == Gone || m_tags[at] != tag)
            continue;
        const qint32 index = qint32(slot - 1);
        if (QAnyStringView::equal(QUtf8StringView(nameBytes(index)), name))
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
    if (m_names.size() + size_t(utf8.size()) > std::numeric_limits<quint32>::max()
        || m_entries.size() + 1 >= Gone)
        qFatal("RecordTable: more records than its 32-bit indexes hold");
    const qint32 index = qint32(m_entries.size());
    Entry e;
    e.nameAt = quint32(m_names.size());
    m_entries.push_back(e);
    m_names.insert(m_names.end(), utf8.begin(), utf8.end());
    const quint64 hash = textHash(record.name);
    const size_t at = slotOf(record.name, hash);
    if (m_slots[at] == 0)
        ++m_taken;
    m_slots[at] = quint32(index + 1);
    m_tags[at] = Tag(hash);
    ++m_live;
    set(index, record);
    return index;
}

void RecordTable::set(qint32 index, const FolderRecord &record)
{
    Entry &e = m_entries[size_t(index)];
    e.text = record.text;
    e.file = record.file;
    e.stamp = record.stamp;
    if (record.size > Large && record.size <= std::numeric_limits<qint32>::max()) {
        e.size = qint32(record.size);
        m_sizes.remove(index);
    } else {
        e.size = Large;
        m_sizes.insert(index, record.size);
    }
    if (record.key == record.name)
        m_keys.remove(index);
    else
        m_keys.insert(index, record.key);
}

void RecordTable::erase(qint32 index)
{
    if (!live(index))
        return;
    const QString n = name(index);
    m_slots[slotOf(n, textHash(n))] = Gone;
    m_entries[size_t(index)].size = Erased;
    m_keys.remove(index);
    m_sizes.remove(index);
    --m_live;
}

RecordTable::Agreement RecordTable::agreement(qint32 index) const
{
    const Entry &e = m_entries[size_t(index)];
    return { e.text, e.file, e.size == Large ? m_sizes.value(index) : qint64(e.size), e.stamp };
}

QString RecordTable::name(qint32 index) const
{
    return QString::fromUtf8(nameBytes(index));
}

QString RecordTable::key(qint32 index) const
{
    if (const auto k = m_keys.constFind(index); k != m_keys.constEnd())
        return *k;
    return name(index);
}

} // namespace tavrin::notesFolder
