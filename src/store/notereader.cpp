#include "notereader.h"

namespace tavrin {

NoteReader::NoteReader(ReadConnection db, QString path, Error::Kind kind)
    : m_db(std::move(db))
    , m_path(std::move(path))
    , m_kind(kind)
{ }

NoteReader::NoteReader(NoteReader &&) noexcept = default;
NoteReader &NoteReader::operator=(NoteReader &&) noexcept = default;
NoteReader::~NoteReader() = default;

Result<NoteReader> NoteReader::open(const StoreAddress &address, Error::Kind kind,
                                    int busyTimeoutMs)
{
    Result<ReadConnection> db = ReadConnection::open(address, kind, busyTimeoutMs);
    if (!db)
        return db.error();
    return NoteReader(std::move(*db), address.path, kind);
}

Result<bool> NoteReader::storesUtf16le()
{
    Statement encoding(m_db, "PRAGMA encoding");
    const bool utf16le = !encoding.next() || encoding.view(0) == u"UTF-16le";
    if (encoding.failed())
        return failure(encoding);
    return utf16le;
}

namespace {

const char SliceSql[]
    = "SELECT rowid, f_title, f_more FROM allfiles WHERE rowid > ? ORDER BY rowid LIMIT ?";

} // namespace

Result<int> NoteReader::eachText(qint64 after, int limit, const TextRow &each)
{
    if (!m_slice)
        m_slice = std::make_unique<Statement>(m_db, SliceSql);
    Statement &s = *m_slice;
    s.reset();
    s.bindInteger(after).bindInteger(limit);
    return slice(s, [&] { each(s.integer(0), s.view(1), s.view(2)); });
}

Result<int> NoteReader::slice(Statement &s, const std::function<void()> &row)
{
    int rows = 0;
    while (s.next()) {
        ++rows;
        row();
    }
    const bool failed = s.failed();
    const Error error = failed ? failure(s) : Error(Error::Kind::None);
    // Lets go of the read lock between slices.
    s.reset();
    if (failed)
        return error;
    return rows;
}

namespace {

const char RangeSql[] = "SELECT min(rowid), max(rowid) FROM allfiles";
const char NotesSql[] = "SELECT rowid, f_istop, f_filename, f_title, f_more FROM allfiles "
                        "WHERE rowid > ? AND rowid <= ? ORDER BY rowid LIMIT ?";

} // namespace

Result<std::optional<std::pair<qint64, qint64>>> NoteReader::rowidRange()
{
    Statement s(m_db, RangeSql);
    std::optional<std::pair<qint64, qint64>> range;
    if (s.next() && !s.isNull(0))
        range = std::pair(s.integer(0), s.integer(1));
    if (s.failed())
        return failure(s);
    return range;
}

Result<int> NoteReader::eachNote(qint64 after, qint64 upTo, int limit, const NoteRow &each)
{
    if (!m_notes)
        m_notes = std::make_unique<Statement>(m_db, NotesSql);
    Statement &s = *m_notes;
    s.reset();
    s.bindInteger(after).bindInteger(upTo).bindInteger(limit);
    return slice(s, [&] { each(s.integer(0), s.integer(1), s.view(2), s.view(3), s.view(4)); });
}

namespace {

const char NoteSql[] = "SELECT f_istop, f_filename, f_title, f_more FROM allfiles WHERE rowid = ?";

} // namespace

Result<std::optional<NoteReader::Note>> NoteReader::note(qint64 rowid)
{
    if (!m_note)
        m_note = std::make_unique<Statement>(m_db, NoteSql);
    Statement &s = *m_note;
    s.reset();
    s.bindInteger(rowid);
    std::optional<Note> found;
    if (s.next())
        found = Note { s.integer(0), s.text(1), s.text(2), s.text(3) };
    const bool failed = s.failed();
    const Error error = failed ? failure(s) : Error(Error::Kind::None);
    s.reset();
    if (failed)
        return error;
    return found;
}

namespace {

const char TextOfSql[] = "SELECT f_more FROM allfiles WHERE f_filename = ? ORDER BY rowid LIMIT 1";

} // namespace

Result<std::optional<QString>> NoteReader::textOf(const QString &key)
{
    Statement s(m_db, TextOfSql);
    s.bindText(key);
    std::optional<QString> found;
    if (s.next())
        found = s.text(0);
    if (s.failed())
        return failure(s);
    return found;
}

} // namespace tavrin
