#pragma once
// The tray icon, where the desktop shows them (KDE, Xfce, GNOME with its extension for them):
// 新笔记 (the capture window, its note made by the running session), 查找 and 退出 while the
// window runs. Closing the window is unchanged: it ends the program, icon and all.

#include "capturewindow.h"

#include <QMenu>
#include <QObject>
#include <memory>

class QSystemTrayIcon;

namespace tavrin {

class Dialogs;
class MainWindow;
class Session;

class TrayIcon : public QObject
{
    Q_OBJECT
public:
    // The menu is made in any case; the icon only where the desktop shows tray icons.
    TrayIcon(MainWindow &window, Session &session, Dialogs &dialogs);
    ~TrayIcon() override;

    bool shown() const { return m_icon != nullptr; }
    QMenu &menu() { return m_menu; }
    // The capture window 新笔记 opened; null before.
    CaptureWindow *capture() const { return m_capture.get(); }

private:
    void openCapture();

    MainWindow &m_window;
    Session &m_session;
    Dialogs &m_dialogs;
    QMenu m_menu;
    std::unique_ptr<CaptureWindow> m_capture;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace tavrin
