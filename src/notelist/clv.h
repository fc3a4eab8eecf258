#pragma once
// CLV: the note list's logic — filling the rows from the store, loading the clicked note into the
// editor, the bold mark of the loaded note, and stepping back and forth.

#include "editing/notelistlink.h"
#include "store/notestore.h"

#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>

namespace tavrin {

class Dialogs;
class Editor;
class ListSelection;
class ModPub;
class NoteListModel;

class CLV final : public NoteListLink
{
public:
    // Adds the columns; the rows come with the first Refresh.
    CLV(NoteStore &store, ModPub &editing, Editor &editor, NoteListModel &model,
        ListSelection &selection, Dialogs &dialogs);

    // 1-based row of the loaded note, 0 for none.
    int curidx() const { return m_curidx; }
    QString curTitle() const override { return m_curTitle; }
    void setCurTitle(const QString &title) override { m_curTitle = title; }
    void clearCurrent() override { m_curidx = 0; }

    Result<> Refresh() override;
    // Whether the rows have been read at least once.
    bool filled() const { return m_fills > 0; }
    Result<> RefreshAfterSave(const QString &key, const QString &title) override;
    // Reads the rows again after a write from outside the editing state: the editor's note stays
    // marked and the selection stays on its note.
    Result<> RefreshKeepingCurrent();
    // After a note was added from outside the editing state (key, its title): its row put in
    // place when that is all that changed since the last read, else the rows read again; either
    // way as RefreshKeepingCurrent leaves them.
    Result<> RefreshAfterAdd(const QString &key, const QString &title);
    void MoveBack();
    void MoveNext();
    // Pins or unpins the editor's stored note (nothing for a note never stored) and reads the
    // rows again in their new order, the note still marked and selected; on a refusal nothing
    // changed. Whether the loaded note is pinned.
    Result<> Pin(bool pinned);
    bool curPinned() const;
    // The list control's Click.
    void OnClick();

private:
    Result<> FillList();
    // The clicked note's row into text; false, the user told and the highlight back on the
    // editor's note, when the store refused or no longer holds the row (the rows then read again).
    bool readClicked(const QString &key, qint64 rowid, Result<std::optional<NoteBase>> &text);
    // The save applied to the rows in place; false, touching nothing, when only a full read can
    // be sure to show what the store holds.
    bool applySave(const QString &key, const QString &title);
    // The one write since the read, our own, applied to the rows in place: the 1-based row it
    // touched, and whether that row is new; nullopt, touching nothing, when only a full read can
    // be sure to show what the store holds.
    std::optional<std::pair<int, bool>> applyOwnWrite(const QString &key, const QString &title);

    NoteStore &m_store;
    ModPub &m_editing;
    Editor &m_editor;
    NoteListModel &m_model;
    ListSelection &m_selection;
    Dialogs &m_dialogs;

    int m_curidx = 0;
    QString m_curTitle;
    quint64 m_fills = 0; // fills and saves applied, to tell whether a save changed the rows
    std::optional<ListStamp> m_stamp; // the store as the rows last showed it
    // The rows shown before the last read: the next read fills their memory, which at a
    // million notes saves faulting in tens of megabytes again.
    NoteRows m_spare;
};

} // namespace tavrin
