#pragma once
// NoteReader: a background job's own read-only connection on the store, and the reads find makes
// through it: every note in the list's order, their texts in short slices, one note by rowid.
// Used on one thread at a time; interrupt() from any.

#include "engine.h"

#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

class NoteReader
{
public:
    // Failures, of opening and of every read, carry kind and the store's path.
    static Result<NoteReader> open(const StoreAddress &address, Error::Kind kind,
                                   int busyTimeoutMs = 2000);
    NoteReader(NoteReader &&) noexcept;
    NoteReader &operator=(NoteReader &&) noexcept;
    ~NoteReader();

    // Whether the store keeps its text as UTF-16LE: keys then sort byte by byte in that form.
    Result<bool> storesUtf16le();

    // Every note's rowid, f_istop and key, in the list's order, through the list's index
    // without touching the texts.
    using OrderRow = std::function<void(qint64 rowid, qint64 istop, QStringView key)>;
    Result<> eachInListOrder(const OrderRow &each);

    // Every note's rowid, key and title in the list's order, through the list's index.
    using ListedRow = std::function<void(qint64 rowid, QStringView key, QStringView title)>;
    Result<> eachListed(const ListedRow &each);

    // The text of the first note with that key; nullopt when there is none.
    Result<std::optional<QString>> textOf(const QString &key);

    // The titles and texts of up to limit notes with a rowid above after, in rowid order; how
    // many there were. Each slice is a statement of its own, so no read holds the store long.
    using TextRow = std::function<void(qint64 rowid, QStringView title, QStringView text)>;
    Result<int> eachText(qint64 after, int limit, const TextRow &each);

    // The lowest and highest rowid; none in an empty table.
    Result<std::optional<std::pair<qint64, qint64>>> rowidRange();
    // Every note with a rowid in (after, upTo], up to limit of them in rowid order, with its
    // place in the list (f_istop, key) beside its title and text; how many there were.
    using NoteRow = std::function<void(qint64 rowid, qint64 istop, QStringView key,
                                       QStringView title, QStringView text)>;
    Result<int> eachNote(qint64 after, qint64 upTo, int limit, const NoteRow &each);

    struct Note
    {
        qint64 istop = 0;
        QString key;
        QString title;
        QString text;
    };
    // The note with that rowid; nullopt when there is none.
    Result<std::optional<Note>> note(qint64 rowid);

    void interrupt() const { m_db.interrupt(); }

private:
    NoteReader(ReadConnection db, QString path, Error::Kind kind);
    Error failure(const Statement &s) const { return s.error(m_kind, m_path); }
    // Runs a bound slice statement, row() at each row, and resets it so that no read lock is
    // held between slices; how many rows there were.
    Result<int> slice(Statement &s, const std::function<void()> &row);

    ReadConnection m_db;
    QString m_path;
    Error::Kind m_kind;
    // Prepared once: a refresh reads many notes one by one.
    std::unique_ptr<Statement> m_slice;
    std::unique_ptr<Statement> m_notes;
    std::unique_ptr<Statement> m_note;
};

} // namespace tavrin
