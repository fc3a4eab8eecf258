// The reads in the list's order: the list's own, its columns read as UTF-16 straight into the
// rows (a per-value wrapper would be most of a 100,000-row reload), and find's. listplace.cpp
// counts in the same order.

#include "notereader.h"
#include "notestore.h"

namespace tavrin {

namespace {

// The list's order, written once; the index allfiles_list covers it.
#define TAVRIN_LIST_ORDER " ORDER BY f_istop DESC, f_filename DESC"

// f_istop comes from the same index: the pinned rows are the first ones.
const char ListSql[] = "SELECT f_filename, f_title, f_istop FROM allfiles" TAVRIN_LIST_ORDER;
// Where two rows may share a key, each row is told apart by its rowid.
const char ListWithRowidSql[]
    = "SELECT f_filename, f_title, f_istop > 0, rowid FROM allfiles" TAVRIN_LIST_ORDER;
const char FindOrderSql[] = "SELECT rowid, f_istop, f_filename FROM allfiles" TAVRIN_LIST_ORDER;
const char ListedSql[] = "SELECT rowid, f_filename, f_title FROM allfiles" TAVRIN_LIST_ORDER;

#undef TAVRIN_LIST_ORDER

} // namespace

Result<NoteRows> NoteStore::listNotes(const NoteRows *sizeHint, NoteRows *room) const
{
    Statement s(m_db, m_keysUnique ? ListSql : ListWithRowidSql);
    NoteRows out;
    if (room) {
        out = std::move(*room);
        out.clearKeepingRoom();
    }
    if (sizeHint)
        out.reserve(sizeHint->size() + sizeHint->size() / 16,
                    sizeHint->bytes() + sizeHint->bytes() / 16, !m_keysUnique);
    // The order puts every pinned row before the others.
    qsizetype pinned = 0;
    if (m_keysUnique) {
        while (s.next()) {
            pinned += s.integer(2) > 0;
            out.append(s.view(0), s.view(1));
        }
    } else {
        while (s.next()) {
            pinned += s.integer(2);
            out.append(s.view(0), s.view(1), s.integer(3));
        }
    }
    out.setPinned(pinned);
    if (s.failed())
        return statementError(s);
    return out;
}

Result<> NoteReader::eachInListOrder(const OrderRow &each)
{
    Statement s(m_db, FindOrderSql);
    while (s.next())
        each(s.integer(0), s.integer(1), s.view(2));
    if (s.failed())
        return failure(s);
    return {};
}

Result<> NoteReader::eachListed(const ListedRow &each)
{
    Statement s(m_db, ListedSql);
    while (s.next())
        each(s.integer(0), s.view(1), s.view(2));
    if (s.failed())
        return failure(s);
    return {};
}

} // namespace tavrin
