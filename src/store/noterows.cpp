#include "noterows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrin {

namespace {

constexpr quint32 WideBit = 0x80000000u;

// Copies n code units to out as Latin-1 bytes; false, part-way, at the first that does not fit.
// Several units at a time: this runs for every key and title of every reload.
bool NarrowToLatin1(const char16_t *in, qsizetype n, char *out)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xFF00));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), zero)) != 0xFFFF)
            return false;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(units, units));
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= n; i += 4) {
            quint64 units;
            std::memcpy(&units, in + i, sizeof units);
            if (units & 0xFF00FF00FF00FF00ULL)
                return false;
            out[i] = char(units);
            out[i + 1] = char(units >> 16);
            out[i + 2] = char(units >> 32);
            out[i + 3] = char(units >> 48);
        }
    }
    for (; i < n; ++i) {
        if (in[i] > 0xFF)
            return false;
        out[i] = char(in[i]);
    }
    return true;
}

// Asks for the pages of a large buffer all at once: written row by row, a million rows would
// take a page fault per 4 KiB, about a tenth of a reload. Where the kernel cannot, the pages come
// by fault as before.
void MakeResident(void *p, size_t n)
{
#if defined(MADV_POPULATE_WRITE)
    constexpr size_t Large = size_t(1) << 20;
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    if (n >= Large && to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(p);
    Q_UNUSED(n);
#endif
}

} // namespace

void NoteRows::reserve(qsizetype rows, qsizetype bytes, bool rowids)
{
    m_starts.reserve(size_t(2 * rows));
    if (rowids)
        m_rowids.reserve(size_t(rows));
    if (bytes > m_bytes.size())
        m_bytes.resize(bytes);
    MakeResident(m_starts.data(), m_starts.capacity() * sizeof(quint32));
    MakeResident(m_bytes.data(), size_t(m_bytes.size()));
}

void NoteRows::clearKeepingRoom()
{
    m_pinned = 0;
    m_used = 0;
    m_starts.clear();
    m_rowids.clear();
    m_wraps.clear();
    m_extra.clear();
    m_titles.clear();
}

void NoteRows::append(QStringView key, QStringView title)
{
    appendSpan(key);
    appendSpan(title);
}

void NoteRows::append(QStringView key, QStringView title, qint64 rowid)
{
    append(key, title);
    m_rowids.push_back(rowid);
}

void NoteRows::appendSpan(QStringView s)
{
    const char16_t *in = s.utf16();
    const qsizetype n = s.size();
    const qsizetype from = m_used;
    while (from >= m_wrap * qsizetype(m_wraps.size() + 1))
        m_wraps.push_back(qsizetype(m_starts.size()));
    // The same as from % m_wrap, without a division per span.
    const auto stored = quint32(from - m_wrap * qsizetype(m_wraps.size()));

    // Room for the span in UTF-16 and its padding byte.
    const qsizetype most = from + 1 + 2 * n;
    if (most > m_bytes.size())
        m_bytes.resize(std::max(most, m_bytes.size() + m_bytes.size() / 2));
    char *const data = m_bytes.data();
    if (NarrowToLatin1(in, n, data + from)) {
        m_used = from + n;
        m_starts.push_back(stored);
        return;
    }
    // UTF-16 text starts on an even byte, so it can be read in place as QChars.
    const qsizetype at = from + from % 2;
    std::memcpy(data + at, in, size_t(2 * n));
    m_used = at + 2 * n;
    m_starts.push_back(stored | WideBit);
}

qsizetype NoteRows::start(qsizetype i) const
{
    const auto wraps = std::upper_bound(m_wraps.begin(), m_wraps.end(), i) - m_wraps.begin();
    return qsizetype(wraps) * m_wrap + qsizetype(m_starts[size_t(i)] & ~WideBit);
}

NoteRows::Span NoteRows::span(qsizetype i) const
{
    const bool wide = m_starts[size_t(i)] & WideBit;
    qsizetype from = start(i);
    if (wide)
        from += from % 2;
    const qsizetype to = size_t(i + 1) < m_starts.size() ? start(i + 1) : m_used;
    return { from, to, wide };
}

QString NoteRows::text(qsizetype i, qsizetype maxUnits) const
{
    const Span s = span(i);
    const char *p = m_bytes.constData() + s.from;
    qsizetype units = s.wide ? (s.to - s.from) / 2 : s.to - s.from;
    if (maxUnits >= 0)
        units = std::min(units, maxUnits);
    if (s.wide)
        return QString(reinterpret_cast<const QChar *>(p), units);
    return QString::fromLatin1(p, units);
}

qsizetype NoteRows::length(qsizetype i) const
{
    const Span s = span(i);
    return s.wide ? (s.to - s.from) / 2 : s.to - s.from;
}

bool NoteRows::ByRow(const Extra &e, qsizetype row)
{
    return e.row < row;
}

NoteRows::Place NoteRows::place(qsizetype row) const
{
    if (m_extra.empty())
        return { nullptr, row };
    const auto it = std::lower_bound(m_extra.begin(), m_extra.end(), row, ByRow);
    if (it != m_extra.end() && it->row == row)
        return { &*it, -1 };
    return { nullptr, row - qsizetype(it - m_extra.begin()) };
}

const QString *NoteRows::newTitle(qsizetype base) const
{
    if (m_titles.isEmpty())
        return nullptr;
    const auto it = m_titles.constFind(base);
    return it == m_titles.constEnd() ? nullptr : &*it;
}

QString NoteRows::key(qsizetype row) const
{
    const Place at = place(row);
    return at.extra ? at.extra->key : text(2 * at.base);
}

QString NoteRows::title(qsizetype row) const
{
    const Place at = place(row);
    if (at.extra)
        return at.extra->title;
    if (const QString *t = newTitle(at.base))
        return *t;
    return text(2 * at.base + 1);
}

QString NoteRows::titleLeft(qsizetype row, qsizetype n) const
{
    const Place at = place(row);
    if (at.extra)
        return at.extra->title.left(n);
    if (const QString *t = newTitle(at.base))
        return t->left(n);
    return text(2 * at.base + 1, n);
}

qsizetype NoteRows::titleLength(qsizetype row) const
{
    const Place at = place(row);
    if (at.extra)
        return at.extra->title.size();
    if (const QString *t = newTitle(at.base))
        return t->size();
    return length(2 * at.base + 1);
}

qint64 NoteRows::rowid(qsizetype row) const
{
    if (m_rowids.empty())
        return 0;
    const Place at = place(row);
    return at.extra ? 0 : m_rowids[size_t(at.base)];
}

void NoteRows::insert(qsizetype row, const QString &key, const QString &title)
{
    row = std::clamp<qsizetype>(row, 0, size());
    const auto it = std::lower_bound(m_extra.begin(), m_extra.end(), row, ByRow);
    for (auto later = it; later != m_extra.end(); ++later)
        ++later->row;
    m_extra.insert(it, Extra { row, key, title });
    // Only a pinned row sorts before a pinned one.
    if (row < m_pinned)
        ++m_pinned;
}

void NoteRows::setTitle(qsizetype row, const QString &title)
{
    const auto it = std::lower_bound(m_extra.begin(), m_extra.end(), row, ByRow);
    if (it != m_extra.end() && it->row == row)
        it->title = title;
    else
        m_titles.insert(row - qsizetype(it - m_extra.begin()), title);
}

bool NoteRows::keyEquals(qsizetype row, QStringView key) const
{
    const Place at = place(row);
    if (at.extra)
        return at.extra->key == key;
    const Span s = span(2 * at.base);
    const char *p = m_bytes.constData() + s.from;
    if (s.wide)
        return QStringView(reinterpret_cast<const QChar *>(p), (s.to - s.from) / 2) == key;
    return QLatin1StringView(p, s.to - s.from) == key;
}

} // namespace tavrin
