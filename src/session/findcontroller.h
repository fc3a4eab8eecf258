#pragma once
// Find on one session: the service, made on the first search or when asked to prepare (it reads
// every note, or the index kept by the last session), and a found note opened exactly as a click
// on its row of the list opens it.

#include <QString>
#include <memory>

namespace tavrin {

class CLV;
class Dialogs;
class FindService;
class ListSelection;
class NoteListModel;
class NoteStore;

class FindController
{
public:
    // Everything given must outlive this object.
    FindController(NoteStore &store, const NoteListModel &model, ListSelection &selection,
                   CLV &list, Dialogs &dialogs);
    ~FindController();
    FindController(const FindController &) = delete;
    FindController &operator=(const FindController &) = delete;

    FindService &service();
    // Loads the index in the background now; the program asks this a little after its start.
    void prepare();
    static constexpr int PrepareAfterMs = 2000;
    // Selects the note's row and runs the list's click on it; false, the user told, when the
    // list holds no note with that key (it went since the search).
    bool openNote(const QString &key);

private:
    NoteStore &m_store;
    const NoteListModel &m_model;
    ListSelection &m_selection;
    CLV &m_list;
    Dialogs &m_dialogs;
    std::unique_ptr<FindService> m_service;
};

} // namespace tavrin
