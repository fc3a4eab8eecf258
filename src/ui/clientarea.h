#pragma once
// The main window's client area below the menu bar, which holds the toolbar, the panes and the
// status bar; the split layout reads its size in twips.

#include "layout/pane.h"

#include <QWidget>

namespace tavrin {

class ClientArea : public QWidget, public LayoutWindow
{
    Q_OBJECT
public:
    explicit ClientArea(QWidget *parent = nullptr);

    float ScaleWidth() const override;
    float ScaleHeight() const override;

signals:
    void resized();

protected:
    void resizeEvent(QResizeEvent *event) override;
};

} // namespace tavrin
