// What the note list needs to follow a save without reading every row: whether anyone else wrote
// the store since its read, and where a note stands in its order.

#include "notestore.h"

namespace tavrin {

Result<ListStamp> NoteStore::listStamp() const
{
    const qint64 version = m_feed->dataVersion();
    if (version < 0)
        return engineError(m_db);
    return ListStamp { version, m_writes };
}

namespace {

// The rows before the note, in two disjoint ranges of the list's index (f_istop DESC, f_filename
// DESC): higher f_istop, then the same f_istop and a greater key.
const char PlaceSql[] = "SELECT (SELECT count(*) FROM allfiles a WHERE a.f_istop > n.f_istop)"
                        " + (SELECT count(*) FROM allfiles a WHERE a.f_istop = n.f_istop AND "
                        "a.f_filename > n.f_filename)"
                        " FROM allfiles n WHERE n.f_filename = ? AND n.f_istop IS NOT NULL LIMIT 1";

} // namespace

Result<std::optional<qsizetype>> NoteStore::listPlace(const QString &key) const
{
    Statement s(m_db, PlaceSql);
    s.bindText(key);
    if (s.next())
        return std::optional<qsizetype>(s.integer(0));
    if (s.failed())
        return statementError(s);
    return std::optional<qsizetype>();
}

} // namespace tavrin
