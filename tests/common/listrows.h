#pragma once
// The list's rows as plain key and title pairs, for tests that compare them whole; the program
// reads them compactly (NoteStore::listNotes).

#include "store/notestore.h"

#include <vector>

namespace tavrin::test {

inline Result<std::vector<NoteRow>> ListNoteRows(const NoteStore &store)
{
    const Result<NoteRows> compact = store.listNotes();
    if (!compact)
        return compact.error();
    std::vector<NoteRow> out;
    out.reserve(size_t(compact->size()));
    for (qsizetype i = 0; i < compact->size(); ++i)
        out.push_back({ compact->key(i), compact->title(i) });
    return out;
}

} // namespace tavrin::test
