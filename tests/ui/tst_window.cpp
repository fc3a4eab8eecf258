// The real window on a real store, driven by mouse and key events: start-up, the toolbar, the
// split layout, saving through keys, closing, the About box, and a store that cannot be opened.

#include "editing/modpub.h"
#include "ownconnection.h"
#include "store/notestore.h"
#include "store/schema.h"
#include "storeprobe.h"
#include "ui/form2.h"
#include "ui/importprogress.h"
#include "ui/mainwindow.h"
#include "ui/notelistview.h"
#include "ui/splitterbar.h"
#include "ui/startup.h"
#include "ui/texteditor.h"
#include "windowtest.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRegularExpression>
#include <QRubberBand>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <map>

using namespace tavrin;
using namespace Qt::StringLiterals;
using tavrin::test::Note;
using tavrin::test::StoredNotes;
using tavrin::test::WindowTest;
using tavrin::test::WithConnection;

namespace {

const Note Older { QStringLiteral("2009-06-20-10-00-00.txt"), QStringLiteral("older\r\nbody") };
const Note Newest { QStringLiteral("2009-06-21-12-46-24.txt"), QStringLiteral("newest\r\nline") };

// SQLite's file change counter, which every committed write moves on.
QByteArray ChangeCounter(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(24))
        return {};
    return f.read(4);
}

QPoint InWindow(const QWidget *w, QPoint local)
{
    return w->mapTo(w->window(), local);
}

} // namespace

class TestWindow : public WindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpState();
    void browTwice();
    void drop_data();
    void drop();
    void otherModesLayNothingOut();
    void typingSavingNumbering();
    void toolbarCommands();
    void hiddenImportItems();
    void rebuildAnswersAndPutsBack();
    void importAndUndo();
    void clickLoadsNote();
    void close_data();
    void close();
    void closeRefusedWhenSaveFails();
    void aboutBox();
    void unusableStore_data();
    void unusableStore();
    void listUnreadableAfterFirstPaint();

private:
    QToolButton *button(const char *key) const { return child<QToolButton>(key); }
    QWidget *pb1() const { return child<QWidget>("pb1"); }
};

void TestWindow::initTestCase()
{
    setUpCase();
}

void TestWindow::init()
{
    setUp();
}

void TestWindow::cleanup()
{
    tearDown();
}

void TestWindow::startUpState()
{
    makeStore({ Older, Newest });
    QVERIFY(start());
    MainWindow &w = *m_window;

    QCOMPARE(w.objectName(), QStringLiteral("main"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Tavrin"));
    QVERIFY(!w.windowIcon().pixmap(32, 32).isNull());
    QCOMPARE(w.centralWidget()->size(), QSize(459, 358));
    QVERIFY(!w.isMaximized() && !w.isMinimized());
    QVERIFY(m_dialogs.messages.isEmpty());

    // One pane: the editor from 575 twips down to the status bar, list and splitter hidden.
    QCOMPARE(editor()->geometry(), QRect(0, 38, 459, 295));
    QVERIFY(list()->isHidden());
    QVERIFY(pb1()->isHidden());
    QCOMPARE(child<QStatusBar>("StatusBar1")->geometry(), QRect(0, 333, 459, 25));
    QCOMPARE(child<QLabel>("Panel1")->text(), QStringLiteral("Ver 0.5"));
    QCOMPARE(QApplication::focusWidget(), editor());

    // The toolbar: seven buttons from the left edge, 585 x 570 twips each, pictures only.
    const QList<std::pair<const char *, QString>> buttons {
        { "brow", QStringLiteral("列表") },       { "back", QStringLiteral("前面的记录") },
        { "next", QStringLiteral("后面的记录") }, { "new", QStringLiteral("新建") },
        { "del", QStringLiteral("删除") },        { "list", QStringLiteral("数字列表") },
        { "save", QStringLiteral("保存") },
    };
    for (int i = 0; i < buttons.size(); ++i) {
        QToolButton *b = button(buttons[i].first);
        QVERIFY2(b, buttons[i].first);
        QCOMPARE(b->mapTo(&w, QPoint()), w.centralWidget()->mapTo(&w, QPoint(39 * i, 0)));
        QCOMPARE(b->size(), QSize(39, 38));
        QCOMPARE(b->toolTip(), buttons[i].second);
        QCOMPARE(b->defaultAction()->text(), buttons[i].second);
        QCOMPARE(b->accessibleName(), buttons[i].second);
        QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        QCOMPARE(b->isCheckable(), i == 0);
        QVERIFY(!b->isChecked());
        QVERIFY2(!b->icon().pixmap(32, 32).isNull(), buttons[i].first);
    }

    // The File menu shows printing and the PDF above "关于"; the import items exist, hidden.
    QMenu *file = child<QMenu>("m_file");
    QCOMPARE(file->title(), QStringLiteral("文件"));
    QStringList shown;
    for (QAction *a : file->actions()) {
        if (a->isVisible())
            shown << a->text();
    }
    QCOMPARE(shown,
             (QStringList { QStringLiteral("打印…"), QStringLiteral("导出为 PDF…"),
                            QStringLiteral("关于") }));
    QCOMPARE(child<QAction>("m_print")->shortcut(), QKeySequence(u"Ctrl+P"_s));
    QVERIFY(!child<QAction>("m_syncdb")->isVisible());
    QVERIFY(!child<QAction>("m_Rebuild")->isVisible());

    // The list: the notes newest first, columns at their twips, unsorted, no row marked.
    NoteListView *l = list();
    QCOMPARE(l->model()->rowCount(), 2);
    QCOMPARE(l->model()->index(0, 2).data().toString(), Newest.key);
    QCOMPARE(l->model()->index(0, 0).data().toString(), QStringLiteral("06.21"));
    const QStringList headers { QStringLiteral("时间"), QStringLiteral("标题"),
                                QStringLiteral("内容"), QStringLiteral("文件名") };
    const QList<int> widths { 40, 373, 0, 0 };
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(l->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
        QCOMPARE(l->header()->sectionSize(c), widths[c]);
    }
    QVERIFY(!l->isSortingEnabled());
    QVERIFY(!l->rootIsDecorated());
    QCOMPARE(l->selectedRow(), 0);
    QCOMPARE(editor()->text(), QString());

    // Typing goes to the editor without a click first.
    keyClick(Qt::Key_Q);
    QCOMPARE(editor()->text(), QStringLiteral("q"));
    QCOMPARE(w.windowTitle(), QStringLiteral("当前文档 -  : *"));
}

void TestWindow::browTwice()
{
    makeStore({ Newest });
    QVERIFY(start());
    QToolButton *brow = button("brow");

    QTest::mouseClick(brow, Qt::LeftButton);
    QVERIFY(brow->isChecked());
    QCOMPARE(m_program->session->editing().browseMode(), 1);
    QVERIFY(list()->isVisible());
    QVERIFY(pb1()->isVisible());
    // List to the splitter at 3600 twips, the splitter 80 wide, the editor to the right edge.
    QCOMPARE(list()->geometry(), QRect(0, 38, 240, 295));
    QCOMPARE(pb1()->geometry(), QRect(240, 38, 5, 295));
    QCOMPARE(editor()->geometry(), QRect(245, 38, 214, 295));
    QCOMPARE(QApplication::focusWidget(), editor());

    QTest::mouseClick(brow, Qt::LeftButton);
    QVERIFY(!brow->isChecked());
    QCOMPARE(m_program->session->editing().browseMode(), 0);
    QVERIFY(list()->isHidden());
    QVERIFY(pb1()->isHidden());
    QCOMPARE(editor()->geometry(), QRect(0, 38, 459, 295));

    // The plain buttons spring back.
    QTest::mouseClick(button("next"), Qt::LeftButton);
    QVERIFY(!button("next")->isChecked());
}

void TestWindow::drop_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QPoint>("at"); // in the target's own pixels
    QTest::addColumn<int>("listWidth");
    QTest::addColumn<QRect>("bar");
    QTest::addColumn<QRect>("text");

    QTest::newRow("900 twips into the list")
        << "ListView1" << QPoint(60, 100) << 60 << QRect(60, 38, 5, 295) << QRect(65, 38, 394, 295);
    // 33 px are 495 twips, from the editor's left at 3680.
    QTest::newRow("495 twips into the editor")
        << "Text1" << QPoint(33, 100) << 278 << QRect(278, 38, 6, 295) << QRect(284, 38, 175, 295);
    QTest::newRow("the list at X = 0")
        << "ListView1" << QPoint(0, 100) << 0 << QRect(0, 38, 5, 295) << QRect(5, 38, 454, 295);
    // The editor would be negative in width: it moves right and keeps its 3205 twips.
    QTest::newRow("near the editor's right edge")
        << "Text1" << QPoint(212, 100) << 457 << QRect(457, 38, 6, 295) << QRect(463, 38, 213, 295);
    const QRect bar(240, 38, 5, 295);
    const QRect text(245, 38, 214, 295);
    QTest::newRow("on the toolbar") << "Toolbar1" << QPoint(300, 10) << 240 << bar << text;
    QTest::newRow("on the status bar") << "StatusBar1" << QPoint(100, 10) << 240 << bar << text;
    QTest::newRow("on the splitter itself") << "pb1" << QPoint(2, 150) << 240 << bar << text;
}

void TestWindow::drop()
{
    QFETCH(QString, target);
    QFETCH(QPoint, at);
    makeStore({ Newest });
    QVERIFY(start());
    QTest::mouseClick(button("brow"), Qt::LeftButton);
    QWidget *onto = m_window->findChild<QWidget *>(target);
    QVERIFY(onto);

    QWindow *window = m_window->windowHandle();
    const QPoint to = InWindow(onto, at);
    QTest::mousePress(window, Qt::LeftButton, {}, InWindow(pb1(), QPoint(2, 100)));
    QTest::mouseMove(window, to);
    // The outline follows the pointer while the bar itself stays.
    const QRubberBand *outline = m_window->centralWidget()->findChild<QRubberBand *>();
    QVERIFY(outline && outline->isVisible());
    QCOMPARE(outline->x(), to.x() - m_window->centralWidget()->mapTo(m_window, QPoint()).x() - 2);
    QCOMPARE(pb1()->x(), 240);
    QTest::mouseRelease(window, Qt::LeftButton, {}, to);
    QVERIFY(!outline->isVisible());

    QFETCH(int, listWidth);
    QFETCH(QRect, bar);
    QFETCH(QRect, text);
    QVERIFY(list()->isVisible());
    QCOMPARE(list()->geometry(), QRect(0, 38, listWidth, 295));
    QCOMPARE(pb1()->geometry(), bar);
    QCOMPARE(editor()->geometry(), text);
}

void TestWindow::otherModesLayNothingOut()
{
    makeStore({});
    QVERIFY(start());
    m_window->showPanes(2);
    QCOMPARE(editor()->geometry(), QRect(0, 38, 459, 295));
    m_window->resize(m_window->width() + 150, m_window->height() + 60);
    QTRY_COMPARE(m_window->centralWidget()->width(), 609);
    QCOMPARE(editor()->geometry(), QRect(0, 38, 459, 295));
    QCOMPARE(child<QStatusBar>("StatusBar1")->geometry(), QRect(0, 393, 609, 25));

    m_window->showPanes(0);
    QCOMPARE(editor()->geometry(), QRect(0, 38, 609, 355));
}

void TestWindow::typingSavingNumbering()
{
    makeStore({});
    QVERIFY(start());
    keyClick(Qt::Key_A);
    keyClick(Qt::Key_B);
    keyClick(Qt::Key_C);
    keyClick(Qt::Key_S, Qt::ControlModifier);

    auto notes = StoredNotes(storePath());
    QCOMPARE(notes.size(), size_t(1));
    const QString key = notes.begin()->first;
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}(-\\d\\d){5}\\.txt$")).match(key).hasMatch(),
             qPrintable(key));
    QCOMPARE(notes.begin()->second, QStringLiteral("abc"));
    QCOMPARE(editor()->text(), QStringLiteral("abc"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("当前文档 - %1 : abc").arg(key));
    QCOMPARE(list()->model()->rowCount(), 1);

    // A numbered list: the "list" button marks the line, Enter continues it.
    keyClick(Qt::Key_Return);
    QTest::mouseClick(button("list"), Qt::LeftButton);
    QCOMPARE(editor()->text(), QStringLiteral("abc\r\n1、"));
    keyClick(Qt::Key_X);
    keyClick(Qt::Key_Return);
    QCOMPARE(editor()->text(), QStringLiteral("abc\r\n1、x\r\n2、"));
    QCOMPARE(editor()->caret(), editor()->length());
    QVERIFY(m_window->windowTitle().endsWith(u'*'));
    keyClick(Qt::Key_S, Qt::ControlModifier);
    notes = StoredNotes(storePath());
    QCOMPARE(notes.size(), size_t(1));
    QCOMPARE(notes[key], QStringLiteral("abc\r\n1、x\r\n2、"));
    QVERIFY(!m_window->windowTitle().endsWith(u'*'));

    // With the focus on the list, Ctrl+S is the list's and saves nothing.
    keyClick(Qt::Key_Y);
    QTest::mouseClick(button("brow"), Qt::LeftButton);
    list()->setFocus();
    QCOMPARE(QApplication::focusWidget(), list());
    keyClick(Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(StoredNotes(storePath())[key], QStringLiteral("abc\r\n1、x\r\n2、"));
    QVERIFY(m_window->windowTitle().endsWith(u'*'));
    QCOMPARE(editor()->text(), QStringLiteral("abc\r\n1、x\r\n2、y"));
}

void TestWindow::toolbarCommands()
{
    makeStore({ Older, Newest });
    QVERIFY(start());
    auto click = [this](const char *key) { QTest::mouseClick(button(key), Qt::LeftButton); };
    const QString newestCaption = QStringLiteral("当前文档 - %1 : newest").arg(Newest.key);

    click("next"); // nothing loaded yet: nothing newer
    QCOMPARE(editor()->text(), QString());
    click("back");
    QCOMPARE(editor()->text(), Newest.text);
    click("back");
    QCOMPARE(editor()->text(), Older.text);
    click("back"); // the oldest: nothing older
    QCOMPARE(editor()->text(), Older.text);
    click("next");
    QCOMPARE(editor()->text(), Newest.text);
    QCOMPARE(m_window->windowTitle(), newestCaption);
    QCOMPARE(QApplication::focusWidget(), editor());

    keyClick(Qt::Key_W);
    click("save");
    QCOMPARE(StoredNotes(storePath()).at(Newest.key), u'w' + Newest.text);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("当前文档 - %1 : wnewest").arg(Newest.key));

    click("new");
    QCOMPARE(editor()->text(), QString());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("当前文档 -  : wnewest*"));
    click("del"); // no stored note in the editor: nothing asked
    QVERIFY(m_dialogs.questions.isEmpty());

    click("back");
    m_dialogs.answers = { false };
    click("del");
    QCOMPARE(m_dialogs.questions, QStringList { QStringLiteral("是否真要删除当前文本？") });
    QCOMPARE(StoredNotes(storePath()).size(), size_t(2));
    m_dialogs.answers = { true };
    click("del");
    QCOMPARE(StoredNotes(storePath()).count(Newest.key), size_t(0));
    QCOMPARE(list()->model()->rowCount(), 1);
    QCOMPARE(editor()->text(), QString());
    QVERIFY(m_dialogs.messages.isEmpty());
}

void TestWindow::hiddenImportItems()
{
    makeStore({ Newest });
    QFile txt(m_dir->filePath(QStringLiteral("a.txt")));
    QVERIFY(txt.open(QIODevice::WriteOnly));
    txt.write("hello\r\nworld\r\n");
    txt.close();
    QVERIFY(start());

    child<QAction>("m_syncdb")->trigger();
    // It runs while the window answers, with its progress and 取消, and ends in its box.
    QVERIFY(m_window->importProgress());
    QTRY_COMPARE(m_dialogs.messages, QStringList { QStringLiteral("完成！") });
    QTRY_VERIFY(!m_window->importProgress());
    auto notes = StoredNotes(storePath());
    QCOMPARE(notes.size(), size_t(2));
    QVERIFY(notes.count(QStringLiteral("a.txt")));
    QCOMPARE(list()->model()->rowCount(), 2);

    child<QAction>("m_Rebuild")->trigger();
    QTRY_COMPARE(m_dialogs.questions.size(), 1);
    // Where the earlier notes went, and the offer to put them back, which No declines.
    QVERIFY2(m_dialogs.questions.last().startsWith(
                 QStringLiteral("完成！\n\n重建前的 2 篇文档都移到了回收站")),
             qPrintable(m_dialogs.questions.last()));
    QVERIFY(m_dialogs.questions.last().contains(QStringLiteral("放回吗？")));
    notes = StoredNotes(storePath());
    QCOMPARE(notes.size(), size_t(1));
    QVERIFY(notes.count(QStringLiteral("a.txt")));
    QCOMPARE(list()->model()->rowCount(), 1);
}

// The rebuild moves the notes to the trash between the window's events: the command returns with
// them still there, keys reach the editor and the bar moves meanwhile; 放回 at its end brings
// back exactly what was there.
void TestWindow::rebuildAnswersAndPutsBack()
{
    makeStore({ Newest });
    {
        const auto opened = NoteStore::OpenStore(storePath());
        QVERIFY(opened);
        std::vector<NewRow> rows;
        for (int i = 0; i < 30000; ++i)
            rows.push_back({ {},
                             QDateTime(QDate(2001, 1, 1), QTime(0, 0)).addSecs(i),
                             {},
                             u"note %1"_s.arg(i) });
        std::map<qint64, qint64> runs;
        for (std::span<const NewRow> left(rows); !left.empty();) {
            const auto keys = (*opened)->insertRows(left, 10000, runs);
            QVERIFY(keys);
            left = left.subspan(keys->size());
        }
    }
    QFile txt(m_dir->filePath(QStringLiteral("a.txt")));
    QVERIFY(txt.open(QIODevice::WriteOnly));
    txt.write("hello");
    txt.close();
    QVERIFY(start());
    const auto before = StoredNotes(storePath());
    QCOMPARE(before.size(), size_t(30001));

    m_dialogs.answers = { true };
    child<QAction>("m_Rebuild")->trigger();
    QVERIFY(m_window->importProgress());
    QVERIFY(StoredNotes(storePath()).count(Newest.key));
    editor()->setFocus();
    keyClick(Qt::Key_X);
    QCOMPARE(editor()->text(), u"x"_s);
    const QProgressBar *bar = m_window->importProgress()->bar();
    QTRY_VERIFY(m_dialogs.questions.size() == 1
                || (bar->value() > 0 && bar->value() < bar->maximum()));
    QVERIFY2(m_dialogs.questions.isEmpty(), "the rebuild ended before the window answered");
    QTRY_COMPARE(m_dialogs.questions.size(), 1);
    QVERIFY2(m_dialogs.questions.last().startsWith(
                 QStringLiteral("完成！\n\n重建前的 30001 篇文档都移到了回收站")),
             qPrintable(m_dialogs.questions.last()));
    QVERIFY(m_dialogs.questions.last().contains(QStringLiteral("重建导入的 1 篇移到回收站")));
    QTRY_COMPARE(list()->model()->rowCount(), 30001);
    QVERIFY(StoredNotes(storePath()) == before);
    QVERIFY(m_dialogs.messages.isEmpty());
}

void TestWindow::importAndUndo()
{
    makeStore({ Newest });
    QVERIFY(start());
    const auto before = StoredNotes(storePath());
    // The report offers 撤销导入; No keeps the notes, which the list shows.
    m_dialogs.answers = { false };
    m_window->importFrom(QStringLiteral(FIXTURES "/cherrytree/fixture.ctd"));
    QTRY_COMPARE(m_dialogs.questions.size(), 1);
    QVERIFY2(m_dialogs.questions.at(0).startsWith(QStringLiteral("已导入 3 篇文档。")),
             qPrintable(m_dialogs.questions.at(0)));
    QCOMPARE(StoredNotes(storePath()).size(), before.size() + 3);
    QCOMPARE(list()->model()->rowCount(), 4);
    // Yes moves exactly the notes imported to the trash.
    m_dialogs.answers = { true };
    m_window->importFrom(QStringLiteral(FIXTURES "/zim"));
    QTRY_COMPARE(m_dialogs.questions.size(), 2);
    QTRY_COMPARE(StoredNotes(storePath()).size(), before.size() + 3);
    QCOMPARE(list()->model()->rowCount(), 4);
    const auto trash = m_program->session->store().listTrash();
    QVERIFY(trash);
    QCOMPARE(trash->size(), 3u);
}

void TestWindow::clickLoadsNote()
{
    makeStore({ Older, Newest });
    QVERIFY(start());
    QTest::mouseClick(button("brow"), Qt::LeftButton);
    NoteListView *l = list();
    const QAbstractItemModel *model = l->model();

    const QPoint second = l->visualRect(model->index(1, 1)).center();
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, second);
    QCOMPARE(editor()->text(), Older.text);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("当前文档 - %1 : older").arg(Older.key));
    QCOMPARE(l->selectedRow(), 2);
    QVERIFY(model->index(1, 1).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!model->index(0, 1).data(Qt::FontRole).value<QFont>().bold());

    // A click below the rows selects none and loads nothing; the changed text is stored. The
    // reload that follows keeps a column width the user set.
    QCOMPARE(QApplication::focusWidget(), l);
    l->header()->resizeSection(1, 200);
    editor()->setFocus();
    keyClick(Qt::Key_End, Qt::ControlModifier);
    keyClick(Qt::Key_Z);
    const QPoint empty(20, l->viewport()->height() - 5);
    QVERIFY(!l->indexAt(empty).isValid());
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, empty);
    QCOMPARE(l->selectedRow(), 0);
    QCOMPARE(editor()->text(), Older.text + u'z');
    QCOMPARE(StoredNotes(storePath())[Older.key], Older.text + u'z');
    QCOMPARE(l->header()->sectionSize(1), 200);
}

void TestWindow::close_data()
{
    QTest::addColumn<QString>("change"); // keys typed after loading the newest note, or "erase"
    QTest::addColumn<bool>("fresh"); // typed into a new note rather than the loaded one
    QTest::addColumn<bool>("writes");
    QTest::newRow("changed note") << "x" << false << true;
    QTest::newRow("new text") << "x" << true << true;
    QTest::newRow("unchanged note") << "" << false << false;
    QTest::newRow("text erased") << "erase" << false << false;
    QTest::newRow("empty new note") << "" << true << false;
}

void TestWindow::close()
{
    QFETCH(QString, change);
    QFETCH(bool, fresh);
    QFETCH(bool, writes);
    makeStore({ Older, Newest });
    QVERIFY(start());
    if (!fresh)
        QTest::mouseClick(button("back"), Qt::LeftButton); // loads row 1, the newest
    if (change == u"erase") {
        keyClick(Qt::Key_A, Qt::ControlModifier);
        keyClick(Qt::Key_Delete);
        QCOMPARE(editor()->text(), QString());
    } else if (!change.isEmpty()) {
        keyClick(Qt::Key_X);
    }
    const QByteArray counter = ChangeCounter(storePath());
    QVERIFY(!counter.isEmpty());

    QVERIFY(m_window->close());
    QVERIFY(m_window->isHidden());
    const auto notes = StoredNotes(storePath());
    if (!writes) {
        QCOMPARE(ChangeCounter(storePath()), counter);
        QCOMPARE(notes.size(), size_t(2));
        QCOMPARE(notes.at(Newest.key), Newest.text);
    } else if (fresh) {
        QCOMPARE(notes.size(), size_t(3));
    } else {
        QCOMPARE(notes.at(Newest.key), QStringLiteral("xnewest\r\nline"));
    }
    QVERIFY(m_dialogs.messages.isEmpty());
}

void TestWindow::closeRefusedWhenSaveFails()
{
    makeStore({ Newest });
    QVERIFY(start());
    keyClick(Qt::Key_K);
    // The table goes away behind the window's back, so the save is refused.
    QVERIFY(WithConnection(storePath(), [](QSqlDatabase &db) {
        return QSqlQuery(db).exec(QStringLiteral("DROP TABLE allfiles"));
    }));

    QVERIFY(!m_window->close());
    QVERIFY(m_window->isVisible());
    QCOMPARE(editor()->text(), QStringLiteral("k"));
    QCOMPARE(m_dialogs.messages.size(), 1);

    // Once the store takes it again, closing stores the text.
    QVERIFY(WithConnection(storePath(), [](QSqlDatabase &db) {
        for (const QString &sql : schemaSql().split(u';', Qt::SkipEmptyParts)) {
            if (!sql.trimmed().isEmpty() && !QSqlQuery(db).exec(sql))
                return false;
        }
        return true;
    }));
    QVERIFY(m_window->close());
    const auto notes = StoredNotes(storePath());
    QCOMPARE(notes.size(), size_t(1));
    QCOMPARE(notes.begin()->second, QStringLiteral("k"));
}

void TestWindow::aboutBox()
{
    makeStore({});
    QVERIFY(start());
    auto boxes = [] {
        QList<QWidget *> found;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == u"Form2")
                found << w;
        }
        return found;
    };
    QAction *about = child<QAction>("m_about");
    about->trigger();
    about->trigger();
    QCOMPARE(boxes().size(), 1);
    QWidget *box = boxes().first();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QCOMPARE(box->windowTitle(), QStringLiteral("关于.."));
    QCOMPARE(box->windowType(), Qt::Tool);
    QVERIFY(!(box->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(!box->isModal());
    QCOMPARE(box->parentWidget(), nullptr);
    // Its size is the one its pieces are laid out in: fixed, each piece whole inside it and
    // clear of the edges and of each other.
    QCOMPARE(box->minimumSize(), box->maximumSize());
    QCOMPARE(box->size(), box->minimumSize());
    auto *text = box->findChild<QPlainTextEdit *>(QStringLiteral("Text1"));
    const auto *label = box->findChild<QLabel *>(QStringLiteral("Label1"));
    QVERIFY(text && label);
    const QRect inside = box->rect().adjusted(1, 1, -1, -1);
    QVERIFY(inside.contains(text->geometry()));
    QVERIFY(inside.contains(label->geometry()));
    QVERIFY(!text->geometry().intersects(label->geometry()));
    QVERIFY(label->width() >= label->sizeHint().width());
    // What it says: the program's name on top, then its history, the address below.
    const QString shown = text->toPlainText();
    QCOMPARE(shown, Form2::aboutText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QVERIFY2(shown.startsWith(QStringLiteral("Tavrin\n")), qPrintable(shown));
    QVERIFY(shown.contains(QStringLiteral("v0.1 ")));
    QVERIFY(label->text().contains(QStringLiteral("https://")));
    QCOMPARE(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QTRY_COMPARE(QApplication::focusWidget(), text);

    // The main window stays usable while the box is open.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QTest::keyClicks(editor(), QStringLiteral("ok"));
    QCOMPARE(editor()->text(), QStringLiteral("ok"));

    // A change to the box's text goes with the box; the next one is as designed.
    QTest::keyClicks(text, QStringLiteral("junk"));
    QVERIFY(box->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(boxes().size(), 0);
    about->trigger();
    QCOMPARE(boxes().size(), 1);
    box = boxes().first();
    QCOMPARE(box->findChild<QPlainTextEdit *>()->toPlainText(), shown);
    // Esc closes it.
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QTest::keyClick(box->findChild<QPlainTextEdit *>(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(boxes().size(), 0);
}

// The rows are read once the window is first painted; when that read fails, the user is told,
// the window closes, the program ends with 1 and the store is as it was.
void TestWindow::listUnreadableAfterFirstPaint()
{
    makeStore({ Older, Newest });
    QString root, pageSize;
    {
        const auto store = NoteStore::OpenStore(storePath());
        QVERIFY2(store, qPrintable(store.error().detail));
        QVERIFY(test::ExecOn(**store,
                             QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = "
                                            "'allfiles_list'"),
                             &root));
        QVERIFY(test::ExecOn(**store, QStringLiteral("PRAGMA page_size"), &pageSize));
    }
    QVERIFY(test::SmashPage(storePath(), root.toLongLong(), pageSize.toLongLong()));
    const QByteArray before = test::FileDigest(storePath());

    m_program = StartUp(m_dialogs, storePath());
    m_window = m_program ? m_program->window.get() : nullptr;
    QVERIFY2(m_window, qPrintable(m_dialogs.messages.join(u'\n')));
    QVERIFY(!m_program->session->listFilled());
    QVERIFY(m_dialogs.messages.isEmpty());
    m_window->show();
    QTRY_COMPARE(m_dialogs.messages.size(), 1);
    QVERIFY2(m_dialogs.messages.first().contains(QDir::toNativeSeparators(storePath())),
             qPrintable(m_dialogs.messages.first()));
    QVERIFY(!m_window->isVisible());
    QCOMPARE(m_window->exitCode(), 1);
    m_window = nullptr;
    m_program.reset();
    QCOMPARE(test::FileDigest(storePath()), before);
}

void TestWindow::unusableStore_data()
{
    QTest::addColumn<QByteArray>("file"); // the db.mdb to leave in the folder; null for none
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not a database") << QByteArray("just some text, not SQLite\n");
    QTest::newRow("empty file, no table") << QByteArray("");
}

void TestWindow::unusableStore()
{
    QFETCH(QByteArray, file);
    if (!file.isNull()) {
        QFile f(storePath());
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
        f.write(file);
    }
    m_program = StartUp(m_dialogs, storePath());
    m_window = m_program ? m_program->window.get() : nullptr;
    QVERIFY(!m_window);
    QCOMPARE(m_dialogs.messages.size(), 1);
    const QString message = m_dialogs.messages.first();
    QVERIFY2(message.contains(NoteStore::FileName), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(m_dir->path())), qPrintable(message));

    // Nothing was written: the folder holds what it held.
    const QStringList entries = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
    if (file.isNull()) {
        QVERIFY2(entries.isEmpty(), qPrintable(entries.join(u' ')));
    } else {
        QCOMPARE(entries, QStringList { NoteStore::FileName });
        QFile f(storePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), file);
    }
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
