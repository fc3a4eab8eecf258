#pragma once
// One picture button of the toolbar: it shows its command's action, takes no focus, and tells a
// screen reader the command's key and runs the command like a click.

#include <QToolButton>

namespace tavrin {

class ToolBarButton : public QToolButton
{
    Q_OBJECT
public:
    explicit ToolBarButton(QAction *action, QWidget *parent = nullptr);
};

} // namespace tavrin
