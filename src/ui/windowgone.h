#pragma once
// Notices when another program destroys the window on the X server (xdotool windowclose, a
// killed window manager's leftovers): Qt keeps running without it and without a word.

#include <QAbstractNativeEventFilter>
#include <QObject>

class QWidget;

namespace tavrin {

class WindowGone : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    // Watches window's native window; does nothing off X11.
    WindowGone(QWidget &window, QObject *parent = nullptr);
    ~WindowGone() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    // The X server destroyed the window; emitted from inside the platform's event handling.
    void gone();

private:
    QWidget &m_window;
};

} // namespace tavrin
