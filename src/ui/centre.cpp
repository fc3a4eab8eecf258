#include "centre.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace tavrin {

void centreOver(QWidget &window, const QWidget &over)
{
    const QWidget *main = over.window();
    // Before the first show its frame is not known yet: it will be the main window's kind.
    QSize size = window.frameGeometry().size();
    if (!window.testAttribute(Qt::WA_WState_Visible) && size == window.size())
        size += main->frameGeometry().size() - main->size();
    QRect placed(QPoint(), size);
    placed.moveCenter(main->frameGeometry().center());
    if (const QScreen *screen = main->screen()) {
        const QRect room = screen->availableGeometry();
        placed.moveLeft(std::clamp(placed.left(), room.left(),
                                   std::max(room.left(), room.right() + 1 - placed.width())));
        placed.moveTop(std::clamp(placed.top(), room.top(),
                                  std::max(room.top(), room.bottom() + 1 - placed.height())));
    }
    window.move(placed.topLeft());
}

} // namespace tavrin
