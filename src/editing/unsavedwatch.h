#pragma once
// Told when the editor's note gains unsaved changes and when it has none left (stored, or
// dropped on purpose); the recovery copy listens.

namespace tavrin {

class UnsavedWatch
{
public:
    virtual ~UnsavedWatch() = default;
    // The editor's text changed and is not stored.
    virtual void changed() = 0;
    // The text was stored, or the user let it go (new note, delete, another note loaded).
    virtual void settled() = 0;
};

} // namespace tavrin
