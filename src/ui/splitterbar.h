#pragma once
// The splitter bar pb1: pressing the mouse on it starts a drag at once, an outline follows the
// pointer, and letting go reports where, for the window to hand to the control under it.

#include <QPointer>
#include <QWidget>

class QRubberBand;

namespace tavrin {

class SplitterBar : public QWidget
{
    Q_OBJECT
public:
    explicit SplitterBar(QWidget *parent = nullptr);

    // The system's scroll-bar grey, as the palette gives it.
    static QColor scrollBarColour(const QPalette &palette);

signals:
    // The button was let go at this point of the screen.
    void dropped(QPointF globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColour();

    QPointer<QRubberBand> m_outline;
    bool m_dragging = false;
    int m_grabX = 0;
};

} // namespace tavrin
