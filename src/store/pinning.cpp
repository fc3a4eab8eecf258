// Pinning: a note's f_istop, the list's first sort, written apart from its text, key and title.

#include "notestore.h"

namespace tavrin {

namespace {

const char RowKeySql[] = "SELECT f_filename FROM allfiles WHERE rowid = ?";
const char FirstRowSql[] = "SELECT rowid FROM allfiles WHERE f_filename = ? LIMIT 1";
const char SetTopSql[] = "UPDATE allfiles SET f_istop = ? WHERE rowid = ?";
const char ReadTopSql[] = "SELECT f_istop FROM allfiles WHERE rowid = ?";

} // namespace

// Finds the row first, then updates it by rowid, so that of several rows sharing a key just one
// changes. Lookup, update and read-back run inside one write transaction.
Result<> NoteStore::setPinned(const QString &key, qint64 rowid, bool pinned)
{
    const qint64 top = pinned ? 1 : 0;
    return writeTransaction([&](const Connection &db) -> Result<> {
        qint64 row = 0;
        // The rowid is only a hint: it counts if that row still holds the key. A row that is gone
        // or now has another key leaves row at 0, and the lookup by key below decides.
        if (rowid > 0) {
            Statement s(db, RowKeySql);
            s.bindInteger(rowid);
            if (s.next() && s.view(0) == key)
                row = rowid;
            else if (s.failed())
                return s.error(Error::Kind::Statement);
        }
        if (row == 0) {
            Statement s(db, FirstRowSql);
            s.bindText(key);
            if (s.next())
                row = s.integer(0);
            else if (s.failed())
                return s.error(Error::Kind::Statement);
        }
        if (row == 0) {
            Error gone(Error::Kind::NoteGone);
            gone.note = key;
            return gone;
        }
        Statement set(db, SetTopSql);
        set.bindInteger(top).bindInteger(row);
        if (const Result<> ran = set.run(); !ran)
            return ran;
        // As a save does: committed only when the row holds what was sent.
        Statement back(db, ReadTopSql);
        back.bindInteger(row);
        if (!back.next())
            return back.failed() ? back.error(Error::Kind::Statement)
                                 : Error(Error::Kind::NoteGone);
        // SQLite reads a NULL as integer 0, so without the isNull test an unpin (top 0) would pass
        // as verified on a row that holds NULL.
        if (back.integer(0) != top || back.isNull(0))
            return Error(Error::Kind::SaveNotVerified, {}, QStringLiteral("f_istop"));
        return {};
    });
}

} // namespace tavrin
