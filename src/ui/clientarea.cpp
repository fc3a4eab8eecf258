#include "clientarea.h"

#include "layout/twips.h"

namespace tavrin {

ClientArea::ClientArea(QWidget *parent)
    : QWidget(parent)
{ }

float ClientArea::ScaleWidth() const
{
    return twipsOf(width());
}

float ClientArea::ScaleHeight() const
{
    return twipsOf(height());
}

void ClientArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit resized();
}

} // namespace tavrin
