// The real window from the keyboard alone and through a screen reader's view of it: the list by
// keys, every command's key in the editor and in the list, F10, Tab, Qt's own texts in Chinese,
// and the accessible tree.

#include "editing/modpub.h"
#include "ownconnection.h"
#include "store/notestore.h"
#include "store/schema.h"
#include "ui/mainwindow.h"
#include "ui/notelistview.h"
#include "ui/qttranslations.h"
#include "ui/screenmessageboxes.h"
#include "ui/startup.h"
#include "ui/texteditor.h"
#include "windowtest.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <map>

using namespace tavrin;
using tavrin::test::Note;
using tavrin::test::StoredNotes;
using tavrin::test::WindowTest;
using tavrin::test::WithConnection;
using namespace Qt::StringLiterals;

namespace {

const Note Newest { QStringLiteral("2009-06-21-12-46-24.txt"), QStringLiteral("newest\r\nline") };
const Note Middle { QStringLiteral("2009-06-20-10-00-00.txt"), QStringLiteral("middle\r\nbody") };
const Note Older { QStringLiteral("2009-06-19-09-00-00.txt"), QStringLiteral("older\r\ntext") };
const auto DeletePrompt = QStringLiteral("是否真要删除当前文本？");

// A menu or button text as shown: no mnemonic "(&X)" or "&", no shortcut after a tab.
QString Shown(QString text)
{
    text = text.section(u'\t', 0, 0);
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    text.remove(u'&');
    return text.trimmed();
}

bool HasLatinLetter(const QString &text)
{
    return text.contains(QRegularExpression(QStringLiteral("[A-Za-z]")));
}

// Every interface below root, depth first.
void Walk(QAccessibleInterface *root, const std::function<void(QAccessibleInterface *)> &visit)
{
    if (!root)
        return;
    visit(root);
    for (int i = 0; i < root->childCount(); ++i)
        Walk(root->child(i), visit);
}

} // namespace

class TestKeyboard : public WindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listByKeyboard();
    void refusedOpenKeepsTheHighlight();
    void tabMovesBetweenListAndEditor();
    void commands_data();
    void commands();
    void f10OpensFileMenu_data();
    void f10OpensFileMenu();
    void qtTextsInChinese();
    void accessibleTree();

private:
    CLV &list_() const { return m_program->session->list(); }
    QAction *command(const char *key) const { return child<QAction>(key); }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { keyClick(k, mods); }
    // Runs answer on the next message box once it is open, for the real dialogs.
    void whenBoxOpens(std::function<void(QMessageBox *)> answer);
};

void TestKeyboard::initTestCase()
{
    setUpCase();
    // scripts/install-deps puts them in place for the tests as for the program.
    QVERIFY2(loadQtTranslations(), "Qt's zh_CN translations are not installed");
}

void TestKeyboard::init()
{
    setUp();
}

void TestKeyboard::cleanup()
{
    tearDown();
}

void TestKeyboard::whenBoxOpens(std::function<void(QMessageBox *)> answer)
{
    auto *poll = new QTimer(this);
    poll->setInterval(5);
    connect(poll, &QTimer::timeout, this, [poll, answer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        answer(box);
    });
    poll->start();
}

void TestKeyboard::listByKeyboard()
{
    makeStore({ Older, Middle, Newest });
    QVERIFY(start());
    key(Qt::Key_L, Qt::ControlModifier); // the list pane
    QVERIFY(list()->isVisible());
    key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), list());
    const QAbstractItemModel *model = list()->model();
    auto bold = [model](int row) {
        return model->index(row - 1, 1).data(Qt::FontRole).value<QFont>().bold();
    };

    // The arrows, Home/End and the page keys move the highlight only.
    // Coming in, the list's cursor sits on row 1, highlighting nothing yet.
    QCOMPARE(list()->selectedRow(), 0);
    key(Qt::Key_Down);
    QCOMPARE(list()->selectedRow(), 2);
    key(Qt::Key_End);
    QCOMPARE(list()->selectedRow(), 3);
    key(Qt::Key_Home);
    QCOMPARE(list()->selectedRow(), 1);
    key(Qt::Key_PageDown);
    QCOMPARE(list()->selectedRow(), 3);
    key(Qt::Key_PageUp);
    QCOMPARE(list()->selectedRow(), 1);
    QCOMPARE(editor()->text(), QString());
    QCOMPARE(list_().curidx(), 0);

    // Return, the keypad's Enter and Space open the highlighted row as a click would, and the
    // keyboard stays in the list.
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    QCOMPARE(editor()->text(), Middle.text);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("当前文档 - %1 : middle").arg(Middle.key));
    QVERIFY(bold(2));
    QCOMPARE(QApplication::focusWidget(), list());
    key(Qt::Key_Up);
    QCOMPARE(editor()->text(), Middle.text); // moved, not opened
    key(Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(editor()->text(), Newest.text);
    QVERIFY(bold(1) && !bold(2));
    key(Qt::Key_End);
    key(Qt::Key_Space);
    QCOMPARE(editor()->text(), Older.text);
    QCOMPARE(list_().curidx(), 3);

    // Opening saves the changed note first; the reload that follows keeps the highlight on the
    // opened row, so the next arrow steps on from it.
    editor()->setFocus();
    key(Qt::Key_Z);
    list()->setFocus();
    key(Qt::Key_Home);
    key(Qt::Key_Return);
    QCOMPARE(StoredNotes(storePath()).at(Older.key), u'z' + Older.text);
    QCOMPARE(editor()->text(), Newest.text);
    QCOMPARE(list()->selectedRow(), 1);
    QVERIFY(bold(1));
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    QCOMPARE(editor()->text(), Middle.text);

    // Back and next move the highlight with the note.
    key(Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(editor()->text(), u'z' + Older.text);
    QCOMPARE(list()->selectedRow(), 3);
    QVERIFY(m_dialogs.messages.isEmpty());
}

void TestKeyboard::refusedOpenKeepsTheHighlight()
{
    makeStore({ Middle, Newest });
    QVERIFY(start());
    key(Qt::Key_L, Qt::ControlModifier);
    key(Qt::Key_Left, Qt::AltModifier); // opens row 1
    QCOMPARE(editor()->text(), Newest.text);
    key(Qt::Key_K);
    QVERIFY(WithConnection(storePath(), [](QSqlDatabase &db) {
        return QSqlQuery(db).exec(QStringLiteral("DROP TABLE allfiles"));
    }));

    list()->setFocus();
    key(Qt::Key_Down);
    QCOMPARE(list()->selectedRow(), 2);
    key(Qt::Key_Return);
    // Refused as a click is: told why, the text kept, and the highlight back on its note.
    QCOMPARE(m_dialogs.messages.size(), 1);
    QCOMPARE(editor()->text(), u'k' + Newest.text);
    QCOMPARE(list()->selectedRow(), 1);
    QCOMPARE(list_().curidx(), 1);
}

void TestKeyboard::tabMovesBetweenListAndEditor()
{
    makeStore({ Newest });
    QVERIFY(start());
    QCOMPARE(QApplication::focusWidget(), editor());
    // With the list hidden there is nowhere to go: Tab stays a key of the editor, as it was.
    key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), editor());
    QCOMPARE(editor()->text(), QStringLiteral("\t"));

    key(Qt::Key_L, Qt::ControlModifier);
    key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), list());
    key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), editor());
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), list());
    QCOMPARE(editor()->text(), QStringLiteral("\t"));

    // Closing the pane from the list hands the keyboard to the editor.
    key(Qt::Key_L, Qt::ControlModifier);
    QVERIFY(list()->isHidden());
    QCOMPARE(QApplication::focusWidget(), editor());
}

void TestKeyboard::commands_data()
{
    QTest::addColumn<QString>("key"); // the toolbar key
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<QString>("way"); // the key with the focus in "Text1" or "ListView1", or
                                      // the button's accessible action
    QTest::addColumn<bool>("runs");

    const struct
    {
        const char *command;
        QKeySequence shortcut;
        bool inList;
    } commands[] = {
        { "brow", QKeySequence(Qt::ControlModifier | Qt::Key_L), true },
        { "back", QKeySequence(Qt::AltModifier | Qt::Key_Left), true },
        { "next", QKeySequence(Qt::AltModifier | Qt::Key_Right), true },
        { "new", QKeySequence(Qt::ControlModifier | Qt::Key_N), true },
        { "del", QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Delete), true },
        // The two that change the text work only where the text is.
        { "list", QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_L), false },
        { "save", QKeySequence(Qt::ControlModifier | Qt::Key_S), false },
    };
    for (const auto &c : commands) {
        for (const char *way : { "Text1", "ListView1", "accessible" }) {
            const bool runs = qstrcmp(way, "ListView1") != 0 || c.inList;
            QTest::addRow("%s %s", c.command, way) << c.command << c.shortcut << way << runs;
        }
    }
}

void TestKeyboard::commands()
{
    QFETCH(QString, key);
    QFETCH(QKeySequence, shortcut);
    QFETCH(QString, way);
    QFETCH(bool, runs);
    makeStore({ Older, Middle, Newest });
    QVERIFY(start());
    command("brow")->trigger();
    list_().MoveBack();
    list_().MoveBack(); // the middle note, so both back and next have somewhere to go
    QCOMPARE(editor()->text(), Middle.text);
    editor()->setFocus();
    QTest::keyClick(m_window->windowHandle(), Qt::Key_X);
    const QString changed = u'x' + Middle.text;
    QCOMPARE(editor()->text(), changed);

    QAction *action = m_window->findChild<QAction *>(key);
    QVERIFY(action);
    QCOMPARE(action->shortcut(), shortcut);
    if (way == u"accessible") {
        auto *button = m_window->findChild<QToolButton *>(key);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
        QVERIFY(iface && iface->actionInterface());
        QAccessibleActionInterface *actions = iface->actionInterface();
        QCOMPARE(actions->actionNames().size(), 1);
        const QString name = actions->actionNames().first();
        QCOMPARE(name,
                 action->isCheckable() ? QAccessibleActionInterface::toggleAction()
                                       : QAccessibleActionInterface::pressAction());
        QCOMPARE(actions->keyBindingsForAction(name),
                 QStringList { shortcut.toString(QKeySequence::NativeText) });
        QCOMPARE(iface->text(QAccessible::Accelerator),
                 shortcut.toString(QKeySequence::NativeText));
        actions->doAction(name);
    } else {
        QWidget *focus = m_window->findChild<QWidget *>(way);
        focus->setFocus();
        QCOMPARE(QApplication::focusWidget(), focus);
        const QKeyCombination k = shortcut[0];
        QTest::keyClick(m_window->windowHandle(), k.key(), k.keyboardModifiers());
    }

    const auto stored = StoredNotes(storePath());
    if (!runs) {
        QCOMPARE(editor()->text(), changed);
        QCOMPARE(stored.at(Middle.key), Middle.text);
        QVERIFY(m_window->windowTitle().endsWith(u'*'));
        return;
    }
    if (key == u"brow") {
        QVERIFY(list()->isHidden());
        QVERIFY(!action->isChecked());
        QCOMPARE(m_program->session->editing().browseMode(), 0);
        QCOMPARE(editor()->text(), changed);
    } else if (key == u"back" || key == u"next") {
        QCOMPARE(editor()->text(), key == u"back" ? Older.text : Newest.text);
        QCOMPARE(stored.at(Middle.key), changed); // saved on the way
        QCOMPARE(list()->selectedRow(), key == u"back" ? 3 : 1);
    } else if (key == u"new") {
        QCOMPARE(editor()->text(), QString());
        QVERIFY(m_program->session->editing().curFile().isEmpty());
        // Whatever had the keyboard, the next keys go to the new note.
        QCOMPARE(QApplication::focusWidget(), editor());
    } else if (key == u"del") {
        // Answered No; the key did nothing to the text either.
        QCOMPARE(m_dialogs.questions, QStringList { DeletePrompt });
        QCOMPARE(editor()->text(), changed);
        QCOMPARE(stored.size(), size_t(3));
    } else if (key == u"list") {
        QCOMPARE(editor()->text(), QStringLiteral("1、") + changed);
    } else if (key == u"save") {
        QCOMPARE(stored.at(Middle.key), changed);
        QCOMPARE(editor()->text(), changed);
        QVERIFY(!m_window->windowTitle().endsWith(u'*'));
    } else {
        QFAIL("a command without a check");
    }
    QVERIFY(m_dialogs.messages.isEmpty());
}

void TestKeyboard::f10OpensFileMenu_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("from the editor") << "Text1";
    QTest::newRow("from the list") << "ListView1";
}

void TestKeyboard::f10OpensFileMenu()
{
    QFETCH(QString, focus);
    makeStore({ Newest });
    QVERIFY(start());
    command("brow")->trigger();
    m_window->findChild<QWidget *>(focus)->setFocus();

    key(Qt::Key_F10);
    auto *file = child<QMenu>("m_file");
    QTRY_VERIFY(file->isVisible());
    // On its first item; Up goes round to the last, 关于.
    QCOMPARE(file->activeAction(), child<QAction>("m_print"));
    QTest::keyClick(file->windowHandle(), Qt::Key_Up);
    QCOMPARE(file->activeAction(), child<QAction>("m_about"));
    QTest::keyClick(file->windowHandle(), Qt::Key_Return);
    QTRY_VERIFY(!file->isVisible());

    QWidget *about = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == u"Form2" && w->isVisible())
            about = w;
    }
    QVERIFY2(about, "Return on the open menu shows the About box");
    // Esc closes it, whichever of its parts has the focus.
    QVERIFY(QTest::qWaitForWindowActive(about));
    QCOMPARE(QApplication::focusWidget(), about->findChild<QWidget *>(QStringLiteral("Text1")));
    const QPointer<QWidget> box(about);
    QTest::keyClick(about->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(!box);
}

void TestKeyboard::qtTextsInChinese()
{
    ScreenMessageBoxes dialogs;

    // The delete question: 是/否, Yes the default, Esc for No, no icon, the program's title.
    struct
    {
        QString title, yes, no;
        QMessageBox::Icon icon = QMessageBox::Warning;
        bool yesDefault = false;
        int buttons = 0;
    } seen;
    whenBoxOpens([&seen](QMessageBox *box) {
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        seen.buttons = int(box->buttons().size());
        if (QAbstractButton *b = box->button(QMessageBox::Yes))
            seen.yes = b->text();
        if (QAbstractButton *b = box->button(QMessageBox::No))
            seen.no = b->text();
        seen.yesDefault = box->defaultButton() == box->button(QMessageBox::Yes);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QVERIFY(!dialogs.askYesNo(DeletePrompt, true));
    QCOMPARE(seen.title, QStringLiteral("Tavrin"));
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(seen.buttons, 2);
    QCOMPARE(Shown(seen.yes), QStringLiteral("是"));
    QCOMPARE(Shown(seen.no), QStringLiteral("否"));
    QVERIFY(seen.yesDefault);

    whenBoxOpens([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); });
    QVERIFY(dialogs.askYesNo(DeletePrompt, true));
    // A question whose default is No ("close anyway?"): Return answers No.
    whenBoxOpens([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); });
    QVERIFY(!dialogs.askYesNo(DeletePrompt, false));

    // A message with the engine's words behind its details button: that button is Chinese
    // too, and the words are there.
    QStringList buttons;
    QString details;
    whenBoxOpens([&buttons, &details](QMessageBox *box) {
        for (QAbstractButton *b : box->buttons())
            buttons << Shown(b->text());
        details = box->detailedText();
        QTest::keyClick(box, Qt::Key_Return);
    });
    dialogs.inform(QStringLiteral("当前文本没有保存。"), QStringLiteral("database is locked"));
    QCOMPARE(details, QStringLiteral("database is locked"));
    QCOMPARE(buttons.size(), 2);
    QVERIFY2(buttons.contains(QStringLiteral("确定")), qPrintable(buttons.join(u' ')));
    for (const QString &b : buttons)
        QVERIFY2(!HasLatinLetter(b), qPrintable(buttons.join(u' ')));

    // The editor's own context menu.
    TextEditor editor;
    editor.setText(QStringLiteral("一些文字"));
    const std::unique_ptr<QMenu> menu(editor.createStandardContextMenu());
    QStringList items;
    for (const QAction *a : menu->actions()) {
        if (!a->isSeparator())
            items << Shown(a->text());
    }
    for (const QString &item : items)
        QVERIFY2(!HasLatinLetter(item), qPrintable(items.join(u' ')));
    for (const QStringList &wanted :
         { QStringList { QStringLiteral("撤销"), QStringLiteral("撤消") },
           { QStringLiteral("重做") },
           { QStringLiteral("剪切") },
           { QStringLiteral("复制") },
           { QStringLiteral("粘贴") },
           { QStringLiteral("删除") },
           { QStringLiteral("全选") } }) {
        const bool found = std::any_of(wanted.begin(), wanted.end(),
                                       [&](const QString &w) { return items.contains(w); });
        QVERIFY2(found, qPrintable(wanted.first() + u" not in "_s + items.join(u' ')));
    }
}

void TestKeyboard::accessibleTree()
{
    makeStore({ Newest });
    QVERIFY(start());
    command("brow")->trigger();

    // Every shown control has a name; Qt's own scroll-area parts are not controls.
    std::map<QString, QAccessible::Role> roles; // by object name
    QStringList nameless;
    auto visit = [&](QAccessibleInterface *i) {
        QObject *o = i->object();
        if (o && !o->objectName().isEmpty())
            roles[o->objectName()] = i->role();
        if (i->state().invisible || (o && o->objectName().startsWith(u"qt_scrollarea")))
            return;
        if (i->text(QAccessible::Name).isEmpty())
            nameless << QString::fromLatin1(o ? o->metaObject()->className() : "(cell)");
    };
    Walk(QAccessible::queryAccessibleInterface(m_window), visit);
    QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(u", ")));
    // The About box too.
    command("m_about")->trigger();
    QWidget *about = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == u"Form2")
            about = w;
    }
    QVERIFY(about && QTest::qWaitForWindowExposed(about));
    Walk(QAccessible::queryAccessibleInterface(about), visit);
    QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(u", ")));
    about->close();

    const std::map<QString, QAccessible::Role> expected {
        { QStringLiteral("Text1"), QAccessible::EditableText },
        { QStringLiteral("ListView1"), QAccessible::Tree },
        { QStringLiteral("Toolbar1"), QAccessible::ToolBar },
        { QStringLiteral("brow"), QAccessible::CheckBox },
        { QStringLiteral("back"), QAccessible::Button },
        { QStringLiteral("save"), QAccessible::Button },
        { QStringLiteral("pb1"), QAccessible::Splitter },
        { QStringLiteral("StatusBar1"), QAccessible::StatusBar },
    };
    for (const auto &[name, role] : expected) {
        QVERIFY2(roles.count(name), qPrintable(name));
        QCOMPARE(roles.at(name), role);
    }

    // The menu bar offers 文件, then 笔记 with find, history and trash and their keys.
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(m_window->menuBar());
    QCOMPARE(bar->role(), QAccessible::MenuBar);
    QCOMPARE(bar->childCount(), 2);
    QCOMPARE(bar->child(0)->role(), QAccessible::MenuItem);
    QCOMPARE(bar->child(0)->text(QAccessible::Name), QStringLiteral("文件"));
    QCOMPARE(bar->child(1)->text(QAccessible::Name), QStringLiteral("笔记"));
    QStringList notesItems;
    for (const QAction *item : child<QMenu>("m_notes")->actions())
        notesItems << item->text() + u' ' + item->shortcut().toString();
    QCOMPARE(notesItems,
             (QStringList { u"查找 Ctrl+F"_s, u"下一处 F3"_s, u"上一处 Shift+F3"_s,
                            u"置顶 Ctrl+T"_s, u"历史版本… Ctrl+H"_s, u"回收站… Ctrl+Shift+T"_s,
                            u"同步文件夹… "_s, u"导入… "_s, u"导入文件夹… "_s, u"备份… "_s }));

    // The toolbar's buttons in order, by name, with their keys.
    QAccessibleInterface *toolbar
        = QAccessible::queryAccessibleInterface(child<QWidget>("Toolbar1"));
    QStringList buttons;
    for (int i = 0; i < toolbar->childCount(); ++i) {
        QAccessibleInterface *b = toolbar->child(i);
        buttons << b->text(QAccessible::Name) + u' ' + b->text(QAccessible::Accelerator);
    }
    auto keys
        = [](QKeyCombination k) { return QKeySequence(k).toString(QKeySequence::NativeText); };
    QCOMPARE(buttons,
             (QStringList {
                 u"列表 "_s + keys(Qt::ControlModifier | Qt::Key_L),
                 u"前面的记录 "_s + keys(Qt::AltModifier | Qt::Key_Left),
                 u"后面的记录 "_s + keys(Qt::AltModifier | Qt::Key_Right),
                 u"新建 "_s + keys(Qt::ControlModifier | Qt::Key_N),
                 u"删除 "_s + keys(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Delete),
                 u"数字列表 "_s + keys(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_L),
                 u"保存 "_s + keys(Qt::ControlModifier | Qt::Key_S),
             }));

    // The toggle through the accessible action keeps the button and its command in step.
    QAccessibleInterface *brow = toolbar->child(0);
    QVERIFY(brow->state().checked);
    brow->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(!brow->state().checked);
    QVERIFY(list()->isHidden());
    QVERIFY(!command("brow")->isChecked());
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
