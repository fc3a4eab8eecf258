#pragma once
// modPub: the editing state — which note the editor holds and whether it changed — with saving,
// the window caption, the editor's Change and KeyPress handlers and the new/save/delete commands.

#include <QString>

namespace tavrin {

class Caption;
class CLV;
class Clock;
class Dialogs;
class Editor;
class ModData;

class ModPub
{
public:
    ModPub(ModData &store, Editor &editor, Caption &caption, Dialogs &dialogs, const Clock &clock);
    // The note list it reloads and whose curidx and curTitle it uses; set once at start-up.
    void attach(CLV &list);

    QString curFile;
    bool isDirty = false;
    int browseMode = 0;

    // Stores the editor's text when it changed and is not empty, then reloads the list.
    // False when the store refused it: the user was told why, and the text, curFile and isDirty
    // are as they were.
    bool SaveCurrentNote();
    void UpdateCaption();

    void OnChange();
    void OnKeyPress(int charCode);

    void NewCommand();
    void SaveCommand();
    void DeleteCommand();

    static constexpr int KeyCodeCtrlS = 19;

private:
    ModData &m_store;
    Editor &m_editor;
    Caption &m_caption;
    Dialogs &m_dialogs;
    const Clock &m_clock;
    CLV *m_list = nullptr;
};

} // namespace tavrin
