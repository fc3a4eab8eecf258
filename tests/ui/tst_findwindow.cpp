// The find window on the real main window and a real store: Ctrl+F from the editor and from the
// list, results following the typing, Down and Return (or a double-click) opening a note exactly
// as a click on its row does, Esc, the focus going back to the editor, and where the window opens
// and how its rows fit it.

#include "editing/modpub.h"
#include "find/findresultsmodel.h"
#include "notelist/clv.h"
#include "notelist/notelistmodel.h"
#include "ownconnection.h"
#include "store/notestore.h"
#include "store/schema.h"
#include "ui/findwindow.h"
#include "ui/mainwindow.h"
#include "ui/notelistview.h"
#include "ui/startup.h"
#include "ui/texteditor.h"
#include "windowtest.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace tavrin;
using tavrin::test::Note;
using tavrin::test::WindowTest;
using tavrin::test::WithConnection;

namespace {

const Note Minutes { QStringLiteral("2009-06-19-09-00-00.txt"),
                     QStringLiteral("会议记录\r\n第一次讨论") };
const Note Other { QStringLiteral("2009-06-20-10-00-00.txt"), QStringLiteral("购物\r\n牛奶") };
const Note Weekly { QStringLiteral("2009-06-21-12-46-24.txt"),
                    QStringLiteral("周会\r\n下周的会议安排") };

int StoredCount(const QString &path)
{
    int n = -1;
    WithConnection(path, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT count(*) FROM allfiles")) || !q.next())
            return false;
        n = q.value(0).toInt();
        return true;
    });
    return n;
}

// Typed one key at a time, as an input method commits Chinese: key events carrying the text.
void Type(QWidget *w, const QString &text)
{
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

} // namespace

class TestFindWindow : public WindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ctrlFOpensAndEscCloses_data();
    void ctrlFOpensAndEscCloses();
    void returnOpensLikeAClick();
    void doubleClickOpens();
    void refusedSaveOpensNothing();
    void noteNotInTheListIsReported();
    void emptyFieldShowsNothing();
    void opensCentredRowsFit_data();
    void opensCentredRowsFit();

private:
    FindWindow *openFind();
};

void TestFindWindow::initTestCase()
{
    setUpCase();
}

void TestFindWindow::init()
{
    setUp();
    makeStore({ Minutes, Other, Weekly });
}

void TestFindWindow::cleanup()
{
    tearDown();
}

FindWindow *TestFindWindow::openFind()
{
    QTest::keyClick(m_window->windowHandle(), Qt::Key_F, Qt::ControlModifier);
    FindWindow *find = m_window->findWindow();
    if (find && !QTest::qWaitForWindowActive(find))
        return nullptr;
    return find;
}

void TestFindWindow::ctrlFOpensAndEscCloses_data()
{
    QTest::addColumn<bool>("fromList");
    QTest::newRow("from the editor") << false;
    QTest::newRow("from the list") << true;
}

void TestFindWindow::ctrlFOpensAndEscCloses()
{
    QFETCH(bool, fromList);
    QVERIFY(start());
    if (fromList) {
        QTest::mouseClick(child<QToolButton>("brow"), Qt::LeftButton);
        list()->setFocus();
        QCOMPARE(QApplication::focusWidget(), list());
    }
    FindWindow *find = openFind();
    QVERIFY(find);
    QVERIFY(find->isVisible());
    QCOMPARE(find->windowTitle(), QStringLiteral("查找"));
    QCOMPARE(QApplication::focusWidget(), find->field());

    QTest::keyClick(find->windowHandle(), Qt::Key_Escape);
    QVERIFY(!find->isVisible());
    QVERIFY(m_dialogs.messages.isEmpty());
}

void TestFindWindow::returnOpensLikeAClick()
{
    QVERIFY(start());
    QTest::mouseClick(child<QToolButton>("brow"), Qt::LeftButton);
    // A new, unsaved note in the editor: opening another note stores it first.
    Type(editor(), QStringLiteral("草稿"));
    QVERIFY(m_program->session->editing().isDirty());

    FindWindow *find = openFind();
    QVERIFY(find);
    Type(find->field(), QStringLiteral("会议"));
    QTRY_COMPARE(find->countLabel()->text(), QStringLiteral("共 2 篇"));
    const QAbstractItemModel *results = find->results()->model();
    QCOMPARE(results->rowCount(), 2);
    // Newest first, the first one highlighted until the user moves.
    QCOMPARE(results->index(0, 0).data(FindResultsModel::KeyRole).toString(), Weekly.key);
    QCOMPARE(find->results()->currentIndex().row(), 0);
    QTest::keyClick(find->field(), Qt::Key_Down);
    QCOMPARE(find->results()->currentIndex().row(), 1);
    QCOMPARE(results->index(1, 0).data(FindResultsModel::SnippetRole).toString(),
             QStringLiteral("会议记录 第一次讨论"));
    QTest::keyClick(find->field(), Qt::Key_Return);

    // What a click on the note's row does: the draft stored, the list reloaded with it on top,
    // the note loaded, its row selected, marked and counted, the caption rewritten.
    QCOMPARE(StoredCount(storePath()), 4);
    QCOMPARE(editor()->text(), Minutes.text);
    CLV &lv = m_program->session->list();
    const NoteListModel *model = static_cast<const NoteListModel *>(list()->model());
    QCOMPARE(model->count(), 4);
    const int row = model->findKey(Minutes.key);
    QCOMPARE(row, 4);
    QCOMPARE(lv.curidx(), row);
    QVERIFY(model->bold(row));
    QCOMPARE(lv.curTitle(), QStringLiteral("会议记录"));
    QCOMPARE(m_program->session->editing().curFile(), Minutes.key);
    QVERIFY(!m_program->session->editing().isDirty());
    QCOMPARE(m_window->caption(), QStringLiteral("当前文档 - %1 : 会议记录").arg(Minutes.key));

    QVERIFY(!find->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor()));
    QVERIFY(m_dialogs.messages.isEmpty());

    // Opened again, the window searches its text again: the draft is found now.
    find = openFind();
    QVERIFY(find);
    QCOMPARE(find->field()->selectedText(), QStringLiteral("会议"));
    Type(find->field(), QStringLiteral("草"));
    QTRY_COMPARE(find->countLabel()->text(), QStringLiteral("共 1 篇"));
}

void TestFindWindow::doubleClickOpens()
{
    QVERIFY(start());
    FindWindow *find = openFind();
    QVERIFY(find);
    Type(find->field(), QStringLiteral("牛奶"));
    QTRY_COMPARE(find->countLabel()->text(), QStringLiteral("共 1 篇"));
    QListView *view = find->results();
    const QPoint at = view->visualRect(view->model()->index(0, 0)).center();
    // The first click of a double-click comes as a click of its own, as on a real screen.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(find->isVisible());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(editor()->text(), Other.text);
    QCOMPARE(m_program->session->list().curidx(), 2);
    QCOMPARE(list()->selectedRow(), 2);
    QVERIFY(!find->isVisible());
}

// Another program's note is found at the next search, but the list, not yet reloaded, lacks its
// row: opening it says so and leaves the editor as it was.
void TestFindWindow::noteNotInTheListIsReported()
{
    QVERIFY(start());
    QVERIFY(WithConnection(storePath(), [](QSqlDatabase &db) {
        QSqlQuery q(db);
        return q.exec(
            QStringLiteral("INSERT INTO allfiles (f_filename, f_title, f_more, f_istop) "
                           "VALUES ('2009-06-22-08-00-00.txt', '外来', '外来\r\n笔记', 0)"));
    }));
    FindWindow *find = openFind();
    QVERIFY(find);
    Type(find->field(), QStringLiteral("外来"));
    QTRY_COMPARE(find->countLabel()->text(), QStringLiteral("共 1 篇"));
    const QString before = editor()->text();
    QTest::keyClick(find->field(), Qt::Key_Return);
    QCOMPARE(m_dialogs.messages,
             QStringList { QStringLiteral("找到的文档已不在列表中，可能已被其他程序删除。") });
    QCOMPARE(editor()->text(), before);
    QCOMPARE(m_program->session->list().curidx(), 0);
}

void TestFindWindow::refusedSaveOpensNothing()
{
    QVERIFY(start());
    Type(editor(), QStringLiteral("草稿"));
    // Another program makes the store refuse new notes; it can still be read and searched.
    QVERIFY(WithConnection(storePath(), [](QSqlDatabase &db) {
        return QSqlQuery(db).exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON allfiles "
                                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }));
    FindWindow *find = openFind();
    QVERIFY(find);
    Type(find->field(), QStringLiteral("牛奶"));
    QTRY_COMPARE(find->countLabel()->text(), QStringLiteral("共 1 篇"));
    QTest::keyClick(find->field(), Qt::Key_Return);

    // As a click: the user is told, the draft stays in the editor unsaved, nothing is loaded.
    QCOMPARE(m_dialogs.messages.size(), 1);
    QVERIFY(m_dialogs.details.first().contains(QStringLiteral("refused")));
    QCOMPARE(editor()->text(), QStringLiteral("草稿"));
    QVERIFY(m_program->session->editing().isDirty());
    QCOMPARE(m_program->session->list().curidx(), 0);
    QCOMPARE(StoredCount(storePath()), 3);
}

void TestFindWindow::emptyFieldShowsNothing()
{
    QVERIFY(start());
    FindWindow *find = openFind();
    QVERIFY(find);
    Type(find->field(), QStringLiteral("会"));
    QTRY_COMPARE(find->countLabel()->text(), QStringLiteral("共 2 篇"));
    QTest::keyClick(find->field(), Qt::Key_Backspace);
    QTRY_COMPARE(find->results()->model()->rowCount(), 0);
    QCOMPARE(find->countLabel()->text(), QString());
    // Return with nothing found opens nothing.
    QTest::keyClick(find->field(), Qt::Key_Return);
    QVERIFY(find->isVisible());
    QCOMPARE(m_program->session->list().curidx(), 0);
}

void TestFindWindow::opensCentredRowsFit_data()
{
    QTest::addColumn<bool>("centred"); // the main window mid-screen, else at the screen's corner,
                                       // where centred the find window would stick out of it
    QTest::newRow("mid-screen") << true;
    QTest::newRow("at the screen's corner") << false;
}

void TestFindWindow::opensCentredRowsFit()
{
    QFETCH(bool, centred);
    const Note longTitle { QStringLiteral("2009-06-18-08-00-00.txt"),
                           QStringLiteral("长").repeated(300) + QStringLiteral("\r\n会") };
    QVERIFY(QFile::remove(storePath()));
    makeStore({ Minutes, Other, Weekly, longTitle });
    QVERIFY(start());
    const QRect screen = m_window->screen()->availableGeometry();
    QPoint at = screen.topLeft();
    if (centred)
        at = screen.center() - m_window->frameGeometry().center() + m_window->pos();
    m_window->move(at);

    for (int opening = 0; opening < 2; ++opening) {
        FindWindow *find = openFind();
        QVERIFY(find);
        const QRect placed = find->frameGeometry();
        const QString shown = QStringLiteral("%1,%2 %3x%4")
                                  .arg(placed.x())
                                  .arg(placed.y())
                                  .arg(placed.width())
                                  .arg(placed.height());
        QVERIFY2(screen.contains(placed), qPrintable(shown));
        if (centred) {
            const QPoint off = placed.center() - m_window->frameGeometry().center();
            QVERIFY2(off.manhattanLength() <= 2,
                     qPrintable(QStringLiteral("off by %1,%2").arg(off.x()).arg(off.y())));
        }
        // Opened again after the main window moved, it follows it.
        find->close();
        at += QPoint(centred ? -20 : 20, 15);
        m_window->move(at);
        // As a window manager does when the find window goes.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    // Short titles and a long one: each row as wide as the list's viewport, whatever the
    // window's width, so that a title too long is cut with "…" and nothing scrolls sideways.
    FindWindow *find = openFind();
    QVERIFY(find);
    Type(find->field(), QStringLiteral("会"));
    QTRY_COMPARE(find->countLabel()->text(), QStringLiteral("共 3 篇"));
    QListView *view = find->results();
    for (const int width : { find->width(), 260, 700 }) {
        find->resize(width, find->height());
        QCoreApplication::processEvents();
        QVERIFY(!view->horizontalScrollBar()->isVisible());
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QRect r = view->visualRect(view->model()->index(row, 0));
            QCOMPARE(r.left(), 0);
            QCOMPARE(r.width(), view->viewport()->width());
        }
    }
}

QTEST_MAIN(TestFindWindow)
#include "tst_findwindow.moc"
