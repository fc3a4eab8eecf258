#pragma once
// The toolbar Toolbar1: picture buttons of one fixed size side by side from the left edge, each
// showing an action whose objectName is the button's key.

#include <QWidget>

class QAction;
class QIcon;

namespace tavrin {

class ToolBar : public QWidget
{
    Q_OBJECT
public:
    explicit ToolBar(QWidget *parent = nullptr);

    // Appends a button right of the others; its tool tip is also its text for screen readers.
    // The action is the command: its triggered() follows every click and its key.
    QAction *addButton(const QString &key, const QString &toolTip, const QIcon &icon,
                       bool checkable);

    static constexpr int ButtonWidthTwips = 585;
    static constexpr int HeightTwips = 570;

private:
    int m_buttons = 0;
};

} // namespace tavrin
