#include "toolbar.h"

#include "layout/twips.h"
#include "toolbarbutton.h"

#include <QAction>

namespace tavrin {

ToolBar::ToolBar(QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(QStringLiteral("工具栏"));
}

QAction *ToolBar::addButton(const QString &key, const QString &toolTip, const QIcon &icon,
                            bool checkable)
{
    auto *action = new QAction(icon, toolTip, this);
    action->setObjectName(key);
    action->setToolTip(toolTip);
    action->setCheckable(checkable);

    auto *button = new ToolBarButton(action, this);
    const int width = pixelsOf(ButtonWidthTwips);
    button->setGeometry(m_buttons * width, 0, width, pixelsOf(HeightTwips));
    ++m_buttons;
    return action;
}

} // namespace tavrin
