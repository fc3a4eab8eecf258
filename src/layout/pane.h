#pragma once
// What the split layout needs of the window and of each control it places: visibility, position
// and size in twips. The window binds real widgets to these; tests use fakes.

namespace tavrin {

class Pane
{
public:
    virtual ~Pane() = default;

    // A pane may refuse a value it cannot take (a negative width or height): the setter then
    // returns false and the pane keeps what it had.
    virtual bool visible() const = 0;
    virtual bool setVisible(bool visible) = 0;
    virtual float left() const = 0;
    virtual bool setLeft(float left) = 0;
    virtual float top() const = 0;
    virtual bool setTop(float top) = 0;
    virtual float width() const = 0;
    virtual bool setWidth(float width) = 0;
    virtual float height() const = 0;
    virtual bool setHeight(float height) = 0;
};

// The window whose client area the panes divide.
class LayoutWindow
{
public:
    virtual ~LayoutWindow() = default;
    // The whole client area in twips; the toolbar and the status bar lie inside it.
    virtual float ScaleWidth() const = 0;
    virtual float ScaleHeight() const = 0;
};

} // namespace tavrin
