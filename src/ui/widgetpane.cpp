#include "widgetpane.h"

#include "layout/twips.h"

#include <QWidget>
#include <cmath>

namespace tavrin {

namespace {

// The widest coordinate a widget takes, in twips.
constexpr double MaxTwips = double(QWIDGETSIZE_MAX) * TwipsPerPixel;

bool Usable(float v)
{
    return std::isfinite(v) && std::abs(double(v)) <= MaxTwips;
}

int Pixel(double twips)
{
    return int(std::lround(twips / TwipsPerPixel));
}

} // namespace

WidgetPane::WidgetPane(QWidget *widget, float left, float top, float width, float height)
    : m_widget(widget)
    , m_left(left)
    , m_top(top)
    , m_width(width)
    , m_height(height)
{
    apply();
}

bool WidgetPane::visible() const
{
    // The control's own setting, also while the window itself is not shown yet.
    return !m_widget->isHidden();
}

bool WidgetPane::setVisible(bool visible)
{
    m_widget->setVisible(visible);
    return true;
}

bool WidgetPane::setLeft(float left)
{
    if (!Usable(left) || !Usable(left + m_width))
        return false;
    m_left = left;
    apply();
    return true;
}

bool WidgetPane::setTop(float top)
{
    if (!Usable(top) || !Usable(top + m_height))
        return false;
    m_top = top;
    apply();
    return true;
}

bool WidgetPane::setWidth(float width)
{
    if (!Usable(width) || width < 0 || !Usable(m_left + width))
        return false;
    m_width = width;
    apply();
    return true;
}

bool WidgetPane::setHeight(float height)
{
    if (!Usable(height) || height < 0 || !Usable(m_top + height))
        return false;
    m_height = height;
    apply();
    return true;
}

void WidgetPane::apply()
{
    const int x = Pixel(m_left);
    const int y = Pixel(m_top);
    const int right = Pixel(double(m_left) + double(m_width));
    const int bottom = Pixel(double(m_top) + double(m_height));
    m_widget->setGeometry(x, y, right - x, bottom - y);
}

} // namespace tavrin
