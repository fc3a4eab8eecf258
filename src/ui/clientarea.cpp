#include "clientarea.h"

#include "ui/layout/twips.h"

namespace tavrin {

ClientArea::ClientArea(QWidget *parent)
    : QWidget(parent)
{ }

float ClientArea::ScaleWidth() const
{
    return float(width() * TwipsPerPixel);
}

float ClientArea::ScaleHeight() const
{
    return float(height() * TwipsPerPixel);
}

void ClientArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit resized();
}

} // namespace tavrin
