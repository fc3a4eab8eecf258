#pragma once
// modPub: the editing state — which note the editor holds and whether it changed — with saving,
// the window caption, the editor's Change and KeyPress handlers and the new/save/delete commands.

#include "store/notestore.h"

#include <QString>

namespace tavrin {

class Caption;
class Clock;
class Dialogs;
class Editor;
class NoteListLink;
class StatusLine;
class UnsavedWatch;

class ModPub
{
public:
    ModPub(NoteStore &store, Editor &editor, Caption &caption, Dialogs &dialogs,
           const Clock &clock);
    // The note list it reloads and whose title it shows; set once, when the session is built.
    void attach(NoteListLink &list);
    // Told of unsaved changes coming and going; none when null.
    void watch(UnsavedWatch *watch) { m_watch = watch; }
    // Where it says what went to the trash; none when null.
    void setStatusLine(StatusLine *line) { m_status = line; }

    // The loaded note's key; empty for a new note.
    QString curFile() const { return m_curFile; }
    qint64 baseRowid() const { return m_baseRowid; }
    bool isDirty() const { return m_isDirty; }
    // 1 while the list pane is shown.
    int browseMode() const { return m_browseMode; }
    void setBrowseMode(int mode) { m_browseMode = mode; }

    // Puts the stored text of a row into the editor, as the note loaded.
    void loadNote(const NoteBase &loaded);
    // The editor holds the stored text of a row.
    void noteLoaded(const NoteBase &loaded);

    // Stores the editor's text when it changed and is not empty, then brings the list up to date.
    // False when the store refused it: the user was told why, and the text, curFile and isDirty
    // are as they were.
    bool SaveCurrentNote();
    // The same without telling the user: the store's refusal, if any, is returned, and when the
    // text had to become a new note, what SaveCurrentNote would say of it goes to *asNew.
    Result<> storeCurrentNote(std::optional<Error> *asNew = nullptr);
    void UpdateCaption();

    void OnChange();
    void OnKeyPress(int charCode);

    // Empties the editor for a new note without storing anything; unsaved text it drops goes
    // to the trash as a draft.
    void NewCommand();
    void SaveCommand();
    // Deletes the loaded note after asking; the store keeps it in the trash, with the editor's
    // unsaved text beside it when that differs.
    void DeleteCommand();
    // A version's text (from the history) into the editor, as unsaved changes of the loaded note.
    void putBack(const QString &text);
    // Another writer (the notes folder) changed the store: the loaded note, when it has no
    // unsaved changes, shows what its row holds now, the caret kept where the text around it
    // stayed. True when the editor's text was replaced.
    bool followStore();

private:
    void reload();
    // No note loaded and the editor empty, as a new note starts.
    void unload();
    void settled();
    // After a write that may have kept something: says the trash has it (movedToTrash), or,
    // once, that the store keeps nothing.
    void tellKept(bool movedToTrash);

    NoteStore &m_store;
    Editor &m_editor;
    Caption &m_caption;
    Dialogs &m_dialogs;
    const Clock &m_clock;
    NoteListLink *m_list = nullptr;
    UnsavedWatch *m_watch = nullptr;
    StatusLine *m_status = nullptr;
    bool m_toldNothingKept = false;

    QString m_curFile;
    // The row the editor's note came from or was last stored to, and its text then.
    qint64 m_baseRowid = 0;
    QString m_baseText;
    QString m_captionTitleOf; // the list's title m_captionTitle was cut from, shared
    QString m_captionTitle;
    bool m_isDirty = false;
    // The editor's text is being replaced by a stored one: nothing unsaved comes of it.
    bool m_loading = false;
    int m_browseMode = 0;
};

} // namespace tavrin
