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
    virtual QString curTitle() const = 0;
    virtual void setCurTitle(const QString &title) = 0;
    // No row is the loaded note's any more (curidx 0).
    virtual void clearCurrent() = 0;
};

} // namespace tavrin
