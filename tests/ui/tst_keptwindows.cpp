// The history and trash windows on the real main window and a real store: opened by their keys
// from the editor, the list focused on the newest item with its preview, Return putting a
// version back or restoring an item, Delete and 清空回收站 after a question whose default is No,
// Esc, and the status line after a delete.

#include "editing/modpub.h"
#include "session/findcontroller.h"
#include "store/notestore.h"
#include "ui/historywindow.h"
#include "ui/trashwindow.h"
#include "windowtest.h"

#include <QAccessible>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

using namespace tavrin;
using namespace Qt::StringLiterals;
using tavrin::test::Note;
using tavrin::test::StoredNotes;
using tavrin::test::WindowTest;

namespace {

const Note Older { u"2009-06-20-10-00-00.txt"_s, u"购物\r\n牛奶"_s };
const Note Newer { u"2009-06-21-12-46-24.txt"_s, u"周会\r\n下周的会议安排"_s };

// Deletes the notes through the store as another path would, before the program starts.
void Trashed(const QString &path, const QList<Note> &notes)
{
    const auto store = NoteStore::OpenStore(path);
    QVERIFY2(store, qPrintable(store.error().detail));
    QDateTime at(QDate(2024, 3, 5), QTime(9, 0));
    for (const Note &n : notes) {
        at = at.addSecs(60);
        QVERIFY((*store)->DeleteNote(n.key, at));
    }
}

// Centred over the main window, give or take the frame.
bool Centred(const QWidget *w, const QWidget *over)
{
    const QPoint d = w->frameGeometry().center() - over->frameGeometry().center();
    return std::abs(d.x()) <= 40 && std::abs(d.y()) <= 40;
}

} // namespace

class TestKeptWindows : public WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase() { setUpCase(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }
    void trashOpensAndReturnRestores();
    void historyReturnPutsBackAndSaveStores();
    void historyWithoutNote();
    void removeAndEmptyAskFirst();
    void deleteSaysWhereTheNoteWent();
    void statusNotesFitTheWindow();
    void trashRestoresASelectionByKeyboard();
    void windowsFollowTheStore();
};

void TestKeptWindows::trashOpensAndReturnRestores()
{
    makeStore({ Older, Newer });
    Trashed(storePath(), { Older, Newer });
    QVERIFY(start());
    QVERIFY(m_program->session->model().count() == 0);
    editor()->setFocus();
    keyClick(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    TrashWindow *trash = m_window->trashWindow();
    QVERIFY(trash);
    QVERIFY(QTest::qWaitForWindowActive(trash));
    QCOMPARE(trash->windowTitle(), u"回收站"_s);
    QVERIFY(!trash->isModal());
    QVERIFY(Centred(trash, m_window));
    QCOMPARE(QApplication::focusWidget(), trash->list());
    QCOMPARE(trash->list()->currentIndex().row(), 0);
    // Newest first: the last deleted.
    QCOMPARE(trash->model().rowCount(), 2);
    QCOMPARE(trash->model().index(0, 1).data().toString(), u"周会"_s);
    QCOMPARE(trash->preview()->toPlainText(), u"周会\n下周的会议安排"_s);
    for (QWidget *w :
         { static_cast<QWidget *>(trash->list()), static_cast<QWidget *>(trash->preview()),
           static_cast<QWidget *>(trash->emptyButton()) })
        QVERIFY2(!QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).isEmpty(),
                 qPrintable(w->objectName()));

    QTest::keyClick(trash->list(), Qt::Key_Down);
    QCOMPARE(trash->preview()->toPlainText(), u"购物\n牛奶"_s);
    QTest::keyClick(trash->list(), Qt::Key_Return);
    QTRY_VERIFY(!trash->isVisible());
    QCOMPARE(StoredNotes(storePath()), (std::map<QString, QString> { { Older.key, Older.text } }));
    QCOMPARE(m_program->session->model().count(), 1);
    QCOMPARE(m_program->session->editing().curFile(), Older.key);
    QCOMPARE(editor()->toPlainText(), u"购物\n牛奶"_s);
    QTRY_COMPARE(QApplication::focusWidget(), editor());

    // Opened again, it reads the trash again; Esc closes it.
    keyClick(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(QTest::qWaitForWindowActive(trash));
    QCOMPARE(trash->model().rowCount(), 1);
    QTest::keyClick(trash->list(), Qt::Key_Escape);
    QTRY_VERIFY(!trash->isVisible());
    QVERIFY(m_dialogs.messages.isEmpty());
}

void TestKeptWindows::historyReturnPutsBackAndSaveStores()
{
    makeStore({ Older });
    QVERIFY(start());
    m_program->session->find().openNote(Older.key);
    QCOMPARE(m_program->session->editing().curFile(), Older.key);
    editor()->setFocus();
    editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor(), u"-changed"_s);
    keyClick(Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(StoredNotes(storePath()).at(Older.key), Older.text + u"-changed"_s);

    keyClick(Qt::Key_H, Qt::ControlModifier);
    HistoryWindow *history = m_window->historyWindow();
    QVERIFY(history);
    QVERIFY(QTest::qWaitForWindowActive(history));
    QCOMPARE(history->windowTitle(), u"历史版本"_s);
    QVERIFY(Centred(history, m_window));
    QCOMPARE(QApplication::focusWidget(), history->list());
    QCOMPARE(history->model().rowCount(), 1);
    // Its time, its size and how the stored text differs from it.
    QCOMPARE(history->model().index(0, 1).data().toString(), u"6 字符"_s);
    QCOMPARE(history->model().index(0, 2).data().toString(), u"+1 行 −1 行"_s);
    QCOMPARE(history->preview()->toPlainText(), u"购物\n牛奶"_s);
    QVERIFY(history->putBackButton()->isEnabled());

    QTest::keyClick(history->list(), Qt::Key_Return);
    QTRY_VERIFY(!history->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), editor());
    QCOMPARE(editor()->toPlainText(), u"购物\n牛奶"_s);
    QVERIFY(m_window->caption().endsWith(u'*'));
    // Not stored until saved.
    QCOMPARE(StoredNotes(storePath()).at(Older.key), Older.text + u"-changed"_s);
    keyClick(Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(StoredNotes(storePath()).at(Older.key), Older.text);
    QCOMPARE(StoredNotes(storePath()).size(), 1u);
    QVERIFY(m_dialogs.messages.isEmpty());
}

void TestKeptWindows::historyWithoutNote()
{
    makeStore({ Older });
    QVERIFY(start());
    keyClick(Qt::Key_H, Qt::ControlModifier);
    HistoryWindow *history = m_window->historyWindow();
    QVERIFY(history && QTest::qWaitForWindowActive(history));
    QCOMPARE(history->model().rowCount(), 0);
    QVERIFY(history->note()->text().contains(u"没有打开的文档"_s));
    QTest::keyClick(history->list(), Qt::Key_Return);
    QVERIFY(history->isVisible());
    QCOMPARE(editor()->toPlainText(), QString());
}

void TestKeptWindows::removeAndEmptyAskFirst()
{
    makeStore({ Older, Newer });
    Trashed(storePath(), { Older, Newer });
    QVERIFY(start());
    m_window->openTrash();
    TrashWindow *trash = m_window->trashWindow();
    QVERIFY(QTest::qWaitForWindowActive(trash));

    QTest::keyClick(trash->list(), Qt::Key_Delete); // answered No
    QCOMPARE(m_dialogs.yesDefaults, QList<bool> { false });
    QCOMPARE(trash->model().rowCount(), 2);
    m_dialogs.answers << true;
    QTest::keyClick(trash->list(), Qt::Key_Delete);
    QCOMPARE(trash->model().rowCount(), 1);
    QCOMPARE(trash->model().index(0, 1).data().toString(), u"购物"_s);

    trash->emptyButton()->click(); // answered No
    QCOMPARE(trash->model().rowCount(), 1);
    m_dialogs.answers << true;
    trash->emptyButton()->click();
    QCOMPARE(m_dialogs.yesDefaults, (QList<bool> { false, false, false, false }));
    QCOMPARE(trash->model().rowCount(), 0);
    QVERIFY(!trash->emptyButton()->isEnabled());
    QVERIFY(m_program->session->store().listTrash()->empty());
    QVERIFY(StoredNotes(storePath()).empty());
}

void TestKeptWindows::deleteSaysWhereTheNoteWent()
{
    makeStore({ Older });
    QVERIFY(start());
    m_program->session->find().openNote(Older.key);
    editor()->setFocus();
    m_dialogs.answers << true;
    keyClick(Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(StoredNotes(storePath()).empty());
    QCOMPARE(m_window->statusNote(), u"已移到回收站（Ctrl+Shift+T 可以恢复）"_s);
    // So does a dropped draft.
    QTest::keyClicks(editor(), u"draft"_s);
    keyClick(Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(editor()->toPlainText(), QString());
    QCOMPARE(m_program->session->store().listTrash()->size(), 2u);
    QCOMPARE(m_window->statusNote(), u"已移到回收站（Ctrl+Shift+T 可以恢复）"_s);
}

// Every status line is whole at the window's first size, none cut off at its end.
void TestKeptWindows::statusNotesFitTheWindow()
{
    makeStore({ Older });
    QVERIFY(start());
    auto *label = m_window->findChild<QLabel *>(u"statusNote"_s);
    QVERIFY(label);
    using Line = StatusLine::Note;
    std::vector<std::pair<Line, Error>> lines { { Line::MovedToTrash, noError() },
                                                { Line::NothingKept, noError() },
                                                { Line::FollowedStore, noError() },
                                                { Line::RecoveryKeptAgain, noError() } };
    // The recovery copy's, with each reason it gives.
    for (int refusal = 0; refusal <= int(Error::Refusal::Other); ++refusal)
        lines.push_back(
            { Line::RecoveryUnwritable,
              Error(Error::Kind::RecoveryUnwritable, {}, {}, Error::Refusal(refusal)) });
    for (const auto &[note, why] : lines) {
        m_window->say(note, why);
        QCoreApplication::processEvents();
        const QRect shown = label->geometry().intersected(label->parentWidget()->rect());
        QVERIFY2(shown.width() >= label->sizeHint().width(),
                 qPrintable(u"%1: %2 of %3 px"_s.arg(m_window->statusNote())
                                .arg(shown.width())
                                .arg(label->sizeHint().width())));
    }
}

void TestKeptWindows::trashRestoresASelectionByKeyboard()
{
    const Note third { u"2009-06-22-08-00-00.txt"_s, u"读书\r\n三章"_s };
    makeStore({ Older, Newer, third });
    Trashed(storePath(), { Older, Newer, third });
    // A draft beside them, and a note under Older's key again, so its restore needs a new key.
    {
        const auto store = NoteStore::OpenStore(storePath());
        QVERIFY(store && (*store)->KeepDraft(u"草稿的文字"_s, QDateTime::currentDateTime()));
        QVERIFY((*store)->InsertNote(Older.key, u"又一篇"_s));
    }
    QVERIFY(start());
    keyClick(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    TrashWindow *trash = m_window->trashWindow();
    QVERIFY(trash && QTest::qWaitForWindowActive(trash));
    const KeptItemsModel &items = trash->model();
    QCOMPARE(items.rowCount(), 4);
    // Title and time; a draft has its tag in a column of its own.
    QCOMPARE(items.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), u"标题"_s);
    QCOMPARE(items.index(0, 1).data().toString(), u"草稿的文字"_s);
    QCOMPARE(items.index(0, 2).data().toString(), u"草稿"_s);
    QCOMPARE(items.index(1, 2).data().toString(), QString());

    // Tab reaches each button in turn; each has its key.
    QCOMPARE(QApplication::focusWidget(), trash->list());
    for (const char *name : { "trashRestore", "trashRemove", "trashEmpty" }) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
    }
    QCOMPARE(trash->emptyButton()->text(), u"清空回收站(&E)"_s);
    trash->list()->setFocus();

    // Ctrl+A and Return: all four back in one step, one line saying so and naming the new keys.
    QTest::keyClick(trash->list(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(trash->list()->selectionModel()->selectedRows().size(), 4);
    QTest::keyClick(trash->list(), Qt::Key_Return);
    QTRY_VERIFY(!trash->isVisible());
    QVERIFY(m_dialogs.messages.isEmpty());
    QCOMPARE(m_program->session->model().count(), 5);
    QVERIFY(m_program->session->store().listTrash()->empty());
    const std::map<QString, QString> stored = StoredNotes(storePath());
    QCOMPARE(stored.at(Older.key), u"又一篇"_s);
    QStringList newKeys;
    for (const auto &[key, text] : stored) {
        if (text == Older.text || text == u"草稿的文字"_s)
            newKeys << key;
    }
    QCOMPARE(newKeys.size(), 2);
    QVERIFY(!newKeys.contains(Older.key));
    const QString line = m_window->statusNote();
    QVERIFY2(line.startsWith(u"已恢复 4 项，其中 2 项已恢复为新文档 "_s), qPrintable(line));
    for (const QString &k : newKeys)
        QVERIFY2(line.contains(k), qPrintable(line));

    // One item whose key is taken: the line names its new key.
    m_dialogs.answers << true;
    m_program->session->find().openNote(Older.key);
    keyClick(Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(m_program->session->store().InsertNote(Older.key, u"占位"_s));
    m_window->openTrash();
    QVERIFY(QTest::qWaitForWindowActive(trash));
    QTest::keyClick(trash->list(), Qt::Key_Return);
    QTRY_VERIFY(!trash->isVisible());
    const QString again = m_window->statusNote();
    QVERIFY2(again.startsWith(u"已恢复为新文档 "_s), qPrintable(again));
    QCOMPARE(m_program->session->editing().curFile(), again.mid(8, 23));
}

void TestKeptWindows::windowsFollowTheStore()
{
    makeStore({ Older, Newer });
    QVERIFY(start());
    m_window->openTrash();
    TrashWindow *trash = m_window->trashWindow();
    QVERIFY(QTest::qWaitForWindowActive(trash));
    QCOMPARE(trash->model().rowCount(), 0);
    // A delete elsewhere in the program shows up while the window stays open.
    QVERIFY(m_program->session->store().DeleteNote(Newer.key));
    QTRY_COMPARE_WITH_TIMEOUT(trash->model().rowCount(), 1, 1000);
    QVERIFY(m_program->session->store().DeleteNote(Older.key));
    QTRY_COMPARE_WITH_TIMEOUT(trash->model().rowCount(), 2, 1000);
    trash->close();

    // The history of the open note follows its saves.
    QVERIFY(m_program->session->restoreFromTrash(trash->model().id(0)));
    m_window->openHistory();
    HistoryWindow *history = m_window->historyWindow();
    QVERIFY(QTest::qWaitForWindowActive(history));
    const int before = history->model().rowCount();
    editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor(), u" more"_s);
    QVERIFY(m_program->session->editing().SaveCurrentNote());
    QTRY_COMPARE_WITH_TIMEOUT(history->model().rowCount(), before + 1, 1000);
    QCOMPARE(history->model().index(0, 2).data().toString(), u"+1 行 −1 行"_s);
}

QTEST_MAIN(TestKeptWindows)
#include "tst_keptwindows.moc"
