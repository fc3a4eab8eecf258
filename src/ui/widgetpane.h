#pragma once
// A widget seen as a pane of the split layout: it keeps its place in twips as they were set and
// puts the widget on the pixels nearest to its edges, so neighbouring panes meet without a gap.

#include "layout/pane.h"

class QWidget;

namespace tavrin {

class WidgetPane final : public Pane
{
public:
    // Starts at the given place, in twips.
    WidgetPane(QWidget *widget, float left, float top, float width, float height);

    bool visible() const override;
    bool setVisible(bool visible) override;
    float left() const override { return m_left; }
    bool setLeft(float left) override;
    float top() const override { return m_top; }
    bool setTop(float top) override;
    float width() const override { return m_width; }
    bool setWidth(float width) override;
    float height() const override { return m_height; }
    bool setHeight(float height) override;

private:
    void apply();

    QWidget *m_widget;
    float m_left, m_top, m_width, m_height;
};

} // namespace tavrin
