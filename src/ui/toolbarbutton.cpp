#include "toolbarbutton.h"

#include <QAction>

namespace tavrin {

ToolBarButton::ToolBarButton(QAction *action, QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(action->objectName());
    setDefaultAction(action);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(32, 32));
    setAutoRaise(true);
    // The editor keeps the keyboard while the buttons are clicked; the keys are the actions'.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(action->toolTip());
}

} // namespace tavrin
