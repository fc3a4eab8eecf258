#pragma once
// NoteRows: the note list's keys and titles as the store returns them, compactly. Every string
// sits back to back in one buffer, in Latin-1 when all its characters fit (clock keys always do)
// and in UTF-16 otherwise, so 100,000 rows take a few allocations instead of 200,000 strings.
// A few rows inserted or retitled since the read sit beside that buffer, so a save need not
// rebuild it.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>
#include <vector>

namespace tavrin {

class NoteRows
{
public:
    // wrapBytes is how far a 32-bit start reaches before it wraps; only tests pass a smaller one.
    explicit NoteRows(qsizetype wrapBytes = DefaultWrap)
        : m_wrap(wrapBytes)
    { }

    qsizetype size() const { return qsizetype(m_starts.size() / 2) + qsizetype(m_extra.size()); }
    bool empty() const { return size() == 0; }
    // 0-based; row must be below size().
    QString key(qsizetype row) const;
    QString title(qsizetype row) const;
    // The first n UTF-16 units of the title and its whole length, neither copying nor scanning
    // the rest of it.
    QString titleLeft(qsizetype row, qsizetype n) const;
    qsizetype titleLength(qsizetype row) const;
    // The engine's rowid of the row, kept only where two rows may share a key; 0 otherwise.
    qint64 rowid(qsizetype row) const;
    bool hasRowids() const { return !m_rowids.empty(); }
    // Compares in place, without making a QString.
    bool keyEquals(qsizetype row, QStringView key) const;
    // Pinned rows come first in the list's order: the first pinned() rows are the pinned ones.
    qsizetype pinned() const { return m_pinned; }
    bool isPinned(qsizetype row) const { return row < m_pinned; }
    void setPinned(qsizetype rows) { m_pinned = rows; }
    // Bytes held, for sizing the next read.
    qsizetype bytes() const { return m_used; }

    // Room for the rows of a read like the last one, made resident at once when it is large.
    void reserve(qsizetype rows, qsizetype bytes, bool rowids = false);
    // No rows, keeping the memory already taken for the next read.
    void clearKeepingRoom();
    void append(QStringView key, QStringView title);
    // Either every row comes with its rowid or none does.
    void append(QStringView key, QStringView title, qint64 rowid);

    // Edits after the read (rows without rowids only), each costing a search among the edits so
    // far: a row inserted before row (0 to size()), and a row's title replaced.
    void insert(qsizetype row, const QString &key, const QString &title);
    void setTitle(qsizetype row, const QString &title);
    // Rows inserted or retitled since the read; lookups slow down as they add up.
    qsizetype edits() const { return qsizetype(m_extra.size()) + m_titles.size(); }

private:
    static constexpr qsizetype DefaultWrap = qsizetype(1) << 31;

    struct Span
    {
        qsizetype from;
        qsizetype to;
        bool wide;
    };
    Span span(qsizetype i) const;
    qsizetype start(qsizetype i) const;
    QString text(qsizetype i, qsizetype maxUnits = -1) const;
    qsizetype length(qsizetype i) const;

    struct Extra
    {
        qsizetype row; // where it is now
        QString key;
        QString title;
    };
    // Where a row is: an inserted one (extra set), or a row of the buffer.
    struct Place
    {
        const Extra *extra;
        qsizetype base;
    };
    Place place(qsizetype row) const;
    static bool ByRow(const Extra &e, qsizetype row);
    const QString *newTitle(qsizetype base) const;
    void appendSpan(QStringView s);

    qsizetype m_wrap;
    qsizetype m_pinned = 0;
    // The first m_used bytes hold the spans; the rest is room for the next ones, grown a
    // block at a time so that a row costs no call to resize.
    QByteArray m_bytes;
    qsizetype m_used = 0;
    // Where each span starts in m_bytes, modulo m_wrap, with WideBit set for a UTF-16 span. A
    // span ends where the next one starts (a UTF-16 span may begin one padding byte later).
    std::vector<quint32> m_starts;
    std::vector<qint64> m_rowids;
    // Index of the first span of each further m_wrap bytes, ascending.
    std::vector<qsizetype> m_wraps;
    // Inserted rows by ascending row, and new titles of the buffer's rows by their buffer index.
    std::vector<Extra> m_extra;
    QHash<qsizetype, QString> m_titles;
};

} // namespace tavrin
