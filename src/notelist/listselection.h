#pragma once
// The list control's own state that the note list reads and sets: the selected row and repaint.
// Rows are 1-based; 0 means none.

namespace tavrin {

class ListSelection
{
public:
    virtual ~ListSelection() = default;
    virtual int selectedRow() const = 0;
    // Selects from code; never runs the click handler.
    virtual void selectRow(int row) = 0;
    virtual void repaintNow() = 0;
};

} // namespace tavrin
