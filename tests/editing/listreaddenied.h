#pragma once
// A store that still takes saves but refuses the note list's read, through the engine's own
// authorizer.

#include "store/notestore.h"

#include <sqlite3.h>

namespace tavrin::test {

// Makes the engine refuse to read allfiles.f_istop on the store's own connection outside a
// write transaction, which only the list's read (its order) does; a delete's trash copy, inside
// its transaction, still reads the whole row.
class ListReadDenied
{
public:
    explicit ListReadDenied(const NoteStore &store)
        : m_db(Handle(store))
    {
        if (m_db)
            sqlite3_set_authorizer(m_db, &Deny, m_db);
    }
    ~ListReadDenied() { lift(); }
    void lift()
    {
        if (m_db)
            sqlite3_set_authorizer(m_db, nullptr, nullptr);
        m_db = nullptr;
    }
    bool active() const { return m_db != nullptr; }

private:
    static sqlite3 *Handle(const NoteStore &store) { return store.engineHandle(); }
    static int Deny(void *db, int action, const char *table, const char *column, const char *,
                    const char *)
    {
        const bool order = action == SQLITE_READ && qstrcmp(table, "allfiles") == 0
            && qstrcmp(column, "f_istop") == 0
            && sqlite3_get_autocommit(static_cast<sqlite3 *>(db));
        return order ? SQLITE_DENY : SQLITE_OK;
    }

    sqlite3 *m_db = nullptr;
};

} // namespace tavrin::test
