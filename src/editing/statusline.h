#pragma once
// The status bar's passing line, as the core names what it says; the window words it.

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
    };
    virtual ~StatusLine() = default;
    virtual void say(Note note) = 0;
};

} // namespace tavrin
