#pragma once
// CLV: the note list's logic — filling the rows from the store, loading the clicked note into the
// editor, the bold mark of the loaded note, and stepping back and forth.

#include <QString>
#include <QtGlobal>

namespace tavrin {

class Dialogs;
class Editor;
class ListSelection;
class ModData;
class ModPub;
class NoteListModel;

class CLV
{
public:
    // Attaches itself to the editing state, adds the columns and fills the rows. If the first
    // fill fails, error() says why.
    CLV(ModData &store, ModPub &editing, Editor &editor, NoteListModel &model,
        ListSelection &selection, Dialogs &dialogs);

    int curidx = 0; // 1-based row of the loaded note, 0 for none
    QString curTitle;

    // Reloads every row; on failure the rows stay as they were and the reason is returned.
    bool Refresh(QString *error = nullptr);
    void MoveBack();
    void MoveNext();
    // The list control's Click.
    void OnClick();

    QString error() const { return m_error; }

private:
    bool FillList(QString *error);

    ModData &m_store;
    ModPub &m_editing;
    Editor &m_editor;
    NoteListModel &m_model;
    ListSelection &m_selection;
    Dialogs &m_dialogs;
    QString m_error;
    quint64 m_fills = 0; // successful fills, to tell whether a save reloaded the rows
};

} // namespace tavrin
