#pragma once
// What the editing state needs of the note list: reload it after a write, and the loaded note's
// row and title. The note list implements it; the editing state knows nothing else of the list.

#include "store/error.h"

#include <QString>

namespace tavrin {

class NoteListLink
{
public:
    virtual ~NoteListLink() = default;
    // Reloads every row; on failure the rows stay as they were.
    virtual Result<> Refresh() = 0;
    // The same visible result after a save that stored the note with that key and title, by
    // updating only its row when no one else has written the store since the last read.
    virtual Result<> RefreshAfterSave(const QString &key, const QString &title) = 0;
    virtual QString curTitle() const = 0;
    virtual void setCurTitle(const QString &title) = 0;
    // No row is the loaded note's any more (curidx 0).
    virtual void clearCurrent() = 0;
};

} // namespace tavrin
