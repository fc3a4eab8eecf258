#pragma once
// The message boxes the core asks for. It names the question or hands over the error; the window
// words them and shows real boxes, and tests answer them.

#include "store/error.h"

namespace tavrin {

class Dialogs
{
public:
    enum class Question {
        DeleteNote, // Yes deletes the current note
        // After a close's save was refused: Yes closes, the text kept in the recovery copy.
        // No is the default.
        CloseUnsaved,
        // Yes removes the highlighted trash item, or every item, for good. No is the default.
        RemoveFromTrash,
        EmptyTrash,
        // Yes puts a backup's notes in place of the store's. No is the default.
        RestoreBackup,
        // After the trash could not keep the current note (nothing was deleted): Yes deletes it
        // for good. No is the default.
        DeleteForGood,
        // After a refused mass delete, the other way out chosen: Yes deletes the notes whose
        // files vanished (to the trash). No is the default.
        DeleteVanishedNotes,
        // Yes stops keeping the notes folder in step (its files stay). No is the default.
        StopNotesFolder,
    };
    // Things the user is told that went well.
    enum class Notice {
        TextRecovered, // the unsaved text of the last session is back in the editor
    };

    virtual ~Dialogs() = default;
    // Modal question with Yes and No, Yes the default unless the question says otherwise; true
    // for Yes.
    static bool yesByDefault(Question question) { return question == Question::DeleteNote; }
    virtual bool ask(Question question) = 0;
    // The same, after what failed and why.
    virtual bool askAfter(Question question, const Error &why) = 0;
    // Modal message with an OK button.
    virtual void tell(Notice notice) = 0;
    // Modal message with an OK button: what failed and why.
    virtual void report(const Error &error) = 0;
    // The same with two ways out, as the message words them: true for the first (the default).
    virtual bool choose(const Error &error) = 0;
};

} // namespace tavrin
