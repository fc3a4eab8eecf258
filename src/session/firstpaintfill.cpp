#include "firstpaintfill.h"

#include "session.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace tavrin {

FirstPaintFill::FirstPaintFill(Session &session, QObject *window)
    : QObject(window)
    , m_session(session)
    , m_window(window)
{
    // Paint events go to each widget; only the application sees the first of them.
    m_waiting = true;
    QCoreApplication::instance()->installEventFilter(this);
}

bool FirstPaintFill::holds(const QObject *object) const
{
    for (; object; object = object->parent()) {
        if (object == m_window)
            return true;
    }
    return false;
}

bool FirstPaintFill::eventFilter(QObject *watched, QEvent *event)
{
    if (m_waiting && event->type() == QEvent::Paint && holds(watched)) {
        m_waiting = false;
        QCoreApplication::instance()->removeEventFilter(this);
        // After this paint and the rest of its frame.
        QTimer::singleShot(0, this, &FirstPaintFill::fill);
    }
    return QObject::eventFilter(watched, event);
}

void FirstPaintFill::fill()
{
    if (!m_session.listFilled()) {
        if (const Result<> filled = m_session.fillList(); !filled) {
            emit failed(filled.error());
            return;
        }
    }
    emit painted();
}

} // namespace tavrin
