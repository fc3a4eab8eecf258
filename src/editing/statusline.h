#pragma once
// The status bar's passing line, as the core names what it says; the window words it.

#include "store/error.h"

namespace tavrin {

class StatusLine
{
public:
    enum class Note {
        MovedToTrash, // a note deleted, or unsaved text dropped, is in the trash
        // The store keeps no trash or history (read-only, damaged, a table of that name not
        // ours): said once a session.
        NothingKept,
        // The loaded note, unchanged here, was changed elsewhere and now shows that text.
        FollowedStore,
        // The recovery copy of unsaved text could not be written (why: its refusal), so a crash
        // would lose that text; said once a run of failures.
        RecoveryUnwritable,
        // After that, the copy holds the unsaved text again.
        RecoveryKeptAgain,
    };
    virtual ~StatusLine() = default;
    // why: the failure a note speaks of, if it speaks of one.
    virtual void say(Note note, const Error &why) = 0;
    void say(Note note) { say(note, noError()); }
};

} // namespace tavrin
