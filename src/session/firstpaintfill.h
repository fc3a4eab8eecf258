#pragma once
// A session's list filled right after the window's first paint: the list pane is closed at start,
// and a million rows take a while to read, so the window shows before they are read.

#include "store/error.h"

#include <QObject>

namespace tavrin {

class Session;

class FirstPaintFill : public QObject
{
    Q_OBJECT
public:
    // Waits for the first paint of window or of anything it holds; the list is then filled unless
    // it is already. session must outlive this object.
    FirstPaintFill(Session &session, QObject *window);

signals:
    // The rows could not be read (StoreListUnreadable).
    void failed(const tavrin::Error &error);
    // The window was painted and its list is filled: background work may begin.
    void painted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool holds(const QObject *object) const;
    void fill();

    Session &m_session;
    QObject *m_window;
    bool m_waiting = false;
};

} // namespace tavrin
