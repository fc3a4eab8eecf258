/*
 * Puts the program's commands into a menu and, where there is a system tray, hangs that menu on an
 * icon. Finding and quitting act on the main window; a new note gets its own window, whose text
 * goes to the session.
 */
#include "trayicon.h"

#include "mainwindow.h"
#include "runningcopy.h"
#include "session/session.h"

#include <QApplication>
#include <QSystemTrayIcon>

namespace tavrin {

TrayIcon::TrayIcon(MainWindow &window, Session &session, Dialogs &dialogs)
    : m_window(window)
    , m_session(session)
    , m_dialogs(dialogs)
{
    m_menu.setObjectName(QStringLiteral("trayMenu"));
    QAction *capture = m_menu.addAction(QStringLiteral("新笔记"));
    capture->setObjectName(QStringLiteral("trayNew"));
    connect(capture, &QAction::triggered, this, &TrayIcon::openCapture);
    QAction *find = m_menu.addAction(QStringLiteral("查找"));
    find->setObjectName(QStringLiteral("trayFind"));
    connect(find, &QAction::triggered, this, [this] {
        bringToFront(m_window, QString());
        m_window.openFind();
    });
    QAction *quit = m_menu.addAction(QStringLiteral("退出"));
    quit->setObjectName(QStringLiteral("trayQuit"));
    // As the close box: saved, or asked about.
    connect(quit, &QAction::triggered, &m_window, &QWidget::close);

    // Without a tray m_icon stays null and shown() is false, but the menu's actions are already
    // connected.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_icon = std::make_unique<QSystemTrayIcon>(m_window.windowIcon());
    m_icon->setToolTip(QStringLiteral("Tavrin"));
    // The icon does not own the menu. m_menu is declared before m_icon, so it is destroyed after
    // it.
    m_icon->setContextMenu(&m_menu);
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    bringToFront(m_window, QString());
            });
    m_icon->show();
}

// Defined here, where QSystemTrayIcon is a complete type, as deleting it through the unique_ptr
// requires.
TrayIcon::~TrayIcon() = default;

void TrayIcon::openCapture()
{
    // Made at the first call and kept, so aboutToQuit is connected just once.
    if (!m_capture) {
        m_capture = std::make_unique<CaptureWindow>(
            [this](const QString &text) { return m_session.addNote(text); }, m_dialogs);
        // The main window's close still ends the program; the text here is stored first.
        m_capture->setAttribute(Qt::WA_QuitOnClose, false);
        connect(qApp, &QCoreApplication::aboutToQuit, m_capture.get(), &QWidget::close);
    }
    bringToFront(*m_capture, QString());
}

} // namespace tavrin
