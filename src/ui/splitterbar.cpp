#include "splitterbar.h"

#include <QEvent>
#include <QMouseEvent>
#include <QRubberBand>

namespace tavrin {

SplitterBar::SplitterBar(QWidget *parent)
    : QWidget(parent)
{
    setCursor(Qt::SplitHCursor);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
    applyColour();
}

QColor SplitterBar::scrollBarColour(const QPalette &palette)
{
    return palette.color(QPalette::Window).darker(120);
}

void SplitterBar::applyColour()
{
    QPalette p = palette();
    p.setColor(QPalette::Window,
               scrollBarColour(parentWidget() ? parentWidget()->palette() : QPalette()));
    p.setColor(QPalette::WindowText, p.color(QPalette::Text));
    setPalette(p);
}

void SplitterBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        applyColour();
    QWidget::changeEvent(event);
}

void SplitterBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !parentWidget()) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (!m_outline)
        m_outline = new QRubberBand(QRubberBand::Rectangle, parentWidget());
    m_grabX = event->position().toPoint().x();
    m_outline->setGeometry(geometry());
    m_outline->show();
    m_outline->raise();
    // Until the button is let go, the pointer's events come here, wherever it goes.
    m_dragging = true;
    event->accept();
}

void SplitterBar::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !m_outline) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const int x = mapToParent(event->position().toPoint()).x() - m_grabX;
    m_outline->move(x, y());
    event->accept();
}

void SplitterBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    if (m_outline)
        m_outline->hide();
    event->accept();
    emit dropped(event->globalPosition());
}

} // namespace tavrin
