// The tray icon's menu on the real window (the icon itself shows only where a desktop shows
// tray icons, which the test platform does not): 新笔记 opens the capture window, whose note the
// running session stores and lists while the editor keeps its unsaved text; 查找 opens find;
// 退出 closes the window as its close box does.

#include "ui/capturewindow.h"
#include "ui/findwindow.h"
#include "ui/trayicon.h"
#include "ui/wordeddialogs.h"
#include "windowtest.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QTest>

using namespace tavrin;
using namespace tavrin::test;
using namespace Qt::StringLiterals;

class TestTray : public WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase() { setUpCase(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }
    void newNote_data();
    void newNote();
    void findAndQuit();
};

void TestTray::newNote_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("notes"); // in the list afterwards
    QTest::newRow("text") << u"from the tray"_s << 2;
    QTest::newRow("nothing") << QString() << 1;
}

void TestTray::newNote()
{
    QFETCH(QString, typed);
    QFETCH(int, notes);
    makeStore({ { u"2009-06-20-10-00-00.txt"_s, u"old"_s } });
    QVERIFY(start());
    QTest::keyClicks(editor(), u"unsaved"_s);
    WordedDialogs dialogs(m_dialogs);
    TrayIcon tray(*m_window, *m_program->session, dialogs);
    QAction *add = tray.menu().findChild<QAction *>(u"trayNew"_s);
    QVERIFY(add);
    add->trigger();
    CaptureWindow *capture = tray.capture();
    QVERIFY(capture);
    QVERIFY(QTest::qWaitForWindowExposed(capture));
    QCOMPARE(capture->windowTitle(), u"新笔记"_s);
    auto *text = capture->findChild<QPlainTextEdit *>(u"captureText"_s);
    QVERIFY(text);
    QTest::keyClicks(text, typed);
    QTest::keyClick(capture, Qt::Key_Escape);
    QTRY_VERIFY(!capture->isVisible());

    QCOMPARE(m_program->session->model().count(), notes);
    if (!typed.isEmpty())
        QCOMPARE(m_program->session->model().title(1), typed);
    QCOMPARE(editor()->text(), u"unsaved"_s);
    QVERIFY(m_program->session->editing().isDirty());
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(u'\n')));
}

void TestTray::findAndQuit()
{
    makeStore({});
    QVERIFY(start());
    WordedDialogs dialogs(m_dialogs);
    TrayIcon tray(*m_window, *m_program->session, dialogs);
    tray.menu().findChild<QAction *>(u"trayFind"_s)->trigger();
    QTRY_VERIFY(m_window->findWindow() && m_window->findWindow()->isVisible());
    tray.menu().findChild<QAction *>(u"trayQuit"_s)->trigger();
    QTRY_VERIFY(!m_window->isVisible());
}

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
