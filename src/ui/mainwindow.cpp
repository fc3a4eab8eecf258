/*
 * Builds the program's main window, turns menu, toolbar and keyboard commands into calls on the
 * session, and shows what comes back. The constructor makes the widgets, and the pane for each
 * part that the layout places, before any session exists; Load then binds a session, the layout
 * and the editor's signals together, and slots that need a session test m_session first. Pane
 * positions are kept in twips: placeBars sets the two bars and m_jm moves the rest. Imports run as
 * jobs whose reports arrive later through followImport. Closing goes through closeEvent, which
 * asks the session first unless endNow has already decided the end.
 */
#include "mainwindow.h"

#include "accessibility.h"
#include "backupwindow.h"
#include "clientarea.h"
#include "countlabel.h"
#include "findwindow.h"
#include "form2.h"
#include "foundmatches.h"
#include "historywindow.h"
#include "importprogress.h"
#include "layout/twips.h"
#include "messages.h"
#include "notelistview.h"
#include "notesfolderdialog.h"
#include "notesfoldersetting.h"
#include "printing/pdfexport.h"
#include "session/firstpaintfill.h"
#include "splitterbar.h"
#include "store/importsources.h"
#include "store/title.h"
#include "texteditor.h"
#include "textops/listediting.h"
#include "toolbar.h"
#include "trashwindow.h"
#include "widgetpane.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSessionManager>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

namespace tavrin {

namespace {

// A twip is 1/1440 inch, so at 96 pixels per inch 15 of them make a pixel and the client area of
// 6885 by 5370 is 459 by 358 pixels.
constexpr int ClientWidthTwips = 6885;
constexpr int ClientHeightTwips = 5370;
constexpr int StatusBarHeightTwips = 375;
constexpr int StatusNoteMs = 15000;
constexpr int BackupAfterPaintMs = 5000;

// Each toolbar button: key (also its picture's name), tool tip, whether it stays pressed, its
// key on the keyboard, whether that key works only in the editor (the commands that change the
// text), and the window's command for it.
struct ButtonDesign
{
    const char16_t *key;
    const char16_t *toolTip;
    bool checkable;
    QKeyCombination shortcut;
    bool editorOnly;
    // Null for the one button whose handler needs the pressed state: OnBrowseClick takes a bool
    // and does not fit this type, so buildToolBar connects it when it finds null here.
    void (MainWindow::*command)();
};

// The buttons are added to the toolbar in this order. A key is the picture's resource name too:
// "brow" loads :/brow.svg, so renaming one means renaming its file.
const ButtonDesign Buttons[] = {
    { u"brow", u"列表", true, Qt::ControlModifier | Qt::Key_L, false, nullptr },
    { u"back", u"前面的记录", false, Qt::AltModifier | Qt::Key_Left, false,
      &MainWindow::OnBackClick },
    { u"next", u"后面的记录", false, Qt::AltModifier | Qt::Key_Right, false,
      &MainWindow::OnNextClick },
    { u"new", u"新建", false, Qt::ControlModifier | Qt::Key_N, false, &MainWindow::OnNewClick },
    { u"del", u"删除", false, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Delete, false,
      &MainWindow::OnDeleteClick },
    { u"list", u"数字列表", false, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_L, true,
      &MainWindow::OnListClick },
    { u"save", u"保存", false, Qt::ControlModifier | Qt::Key_S, true, &MainWindow::OnSaveClick },
};

} // namespace

MainWindow::MainWindow(MessageBoxes &boxes)
    : m_dialogs(boxes)
{
    installAccessibility();
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Tavrin"));
    // Kept equal to the title just set, because setCaption compares against it to tell whether the
    // title has to change.
    m_caption = windowTitle();
    setWindowIcon(QIcon(QStringLiteral(":/tavrin.svg")));
    // Docking is the layout's own business here, and a menu bar moved out of the window would
    // move the client area's top.
    menuBar()->setNativeMenuBar(false);

    m_client = new ClientArea(this);
    m_client->setObjectName(QStringLiteral("client"));
    m_client->setAccessibleName(QStringLiteral("工作区"));
    menuBar()->setAccessibleName(QStringLiteral("菜单栏"));
    setCentralWidget(m_client);

    m_editor = new TextEditor(m_client);
    m_editor->setObjectName(QStringLiteral("Text1"));
    m_editor->setAccessibleName(QStringLiteral("文本"));
    m_editor->verticalScrollBar()->setAccessibleName(QStringLiteral("垂直滚动条"));
    m_editor->horizontalScrollBar()->setAccessibleName(QStringLiteral("水平滚动条"));

    m_toolbar = new ToolBar(m_client);
    m_toolbar->setObjectName(QStringLiteral("Toolbar1"));

    m_list = new NoteListView(m_client);
    m_list->setObjectName(QStringLiteral("ListView1"));
    m_list->setAccessibleName(QStringLiteral("文档列表"));

    m_pb1 = new SplitterBar(m_client);
    m_pb1->setObjectName(QStringLiteral("pb1"));
    m_pb1->setAccessibleName(QStringLiteral("分隔条"));

    // A child of the client area, not handed to setStatusBar: QMainWindow would then place it
    // itself, outside the client area, and placeBars could not.
    m_statusBar = new QStatusBar(m_client);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar->setAccessibleName(QStringLiteral("状态栏"));
    // Qt makes the size grip itself, so it has to be looked up among the bar's children to be
    // given a name; a bar without one is left as it is.
    if (auto *grip = m_statusBar->findChild<QSizeGrip *>())
        grip->setAccessibleName(QStringLiteral("调整窗口大小"));
    auto *version = new QLabel(QStringLiteral("Ver 0.5"), m_statusBar);
    version->setObjectName(QStringLiteral("Panel1"));
    // A permanent widget, so that no passing message covers it; it stretches from the left end.
    m_statusBar->addPermanentWidget(version, 1);
    // What a command just did (a note to the trash), at the right end; empty otherwise.
    m_statusNote = new QLabel(m_statusBar);
    m_statusNote->setObjectName(QStringLiteral("statusNote"));
    m_statusNote->setAccessibleName(QStringLiteral("状态信息"));
    m_statusBar->addPermanentWidget(m_statusNote);
    m_foundPlace = new QLabel(m_statusBar);
    m_foundPlace->setObjectName(QStringLiteral("foundPlace"));
    m_foundPlace->setAccessibleName(QStringLiteral("查找位置"));
    m_statusBar->addPermanentWidget(m_foundPlace);
    // Takes the editor by reference, which is one reason the editor is made before the status
    // bar's contents.
    m_count = new CountLabel(*m_editor, m_statusBar);
    m_count->setObjectName(QStringLiteral("wordCount"));
    m_count->setAccessibleName(QStringLiteral("字数"));
    m_statusBar->addPermanentWidget(m_count);
    // The notes folder's state, beside it.
    m_folderStatus = new QLabel(m_statusBar);
    m_folderStatus->setObjectName(QStringLiteral("folderStatus"));
    m_folderStatus->setAccessibleName(QStringLiteral("同步文件夹"));
    m_statusBar->addPermanentWidget(m_folderStatus);

    // The design-time places; the layout moves the list, splitter and editor.
    m_editorPane = std::make_unique<WidgetPane>(m_editor, 3840, 720, 7935, 6495);
    m_toolbarPane = std::make_unique<WidgetPane>(m_toolbar, 0, 0, 6885, ToolBar::HeightTwips);
    m_listPane = std::make_unique<WidgetPane>(m_list, 0, 720, 3495, 5895);
    m_pb1Pane = std::make_unique<WidgetPane>(m_pb1, 3600, 960, 80, 3135);
    // The top is the client height less the bar's own, 5370 - 375 = 4995; placeBars works it out
    // again in the same way for every later height.
    m_statusPane = std::make_unique<WidgetPane>(m_statusBar, 0, 4995, 6885, StatusBarHeightTwips);

    // Comes after the widgets, since the menu and the toolbar both add actions to the editor and
    // the match stepping is built on it.
    buildMenu();
    buildToolBar();

    setTabOrder(m_editor, m_list);
    m_editor->setFocus();

    // Connected once the panes exist, because placeBars uses them without a test and the resize
    // below can already set it off.
    connect(m_client, &ClientArea::resized, this, &MainWindow::placeBars);
    connect(m_pb1, &SplitterBar::dropped, this, &MainWindow::onSplitterDropped);

    // The client area's design size below the menu bar, centred on the screen.
    resize(pixelsOf(ClientWidthTwips),
           pixelsOf(ClientHeightTwips) + menuBar()->sizeHint().height());
    if (const QScreen *s = screen())
        setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));
}

MainWindow::~MainWindow()
{
    // The editor goes with the widgets, after the core it would notify.
    m_editor->disconnect(this);
    // The About box is made without a parent, so destroying this window would not take it along;
    // closing it makes it delete itself.
    if (m_form2)
        m_form2->close();
}

void MainWindow::buildMenu()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("文件"));
    file->setObjectName(QStringLiteral("m_file"));
    file->setAccessibleName(file->title());
    file->menuAction()->setObjectName(QStringLiteral("m_file"));

    QAction *syncdb = file->addAction(QStringLiteral("刷新数据库"));
    syncdb->setObjectName(QStringLiteral("m_syncdb"));
    // Hidden but connected all the same. openFileMenu passes over hidden items, so F10 does not
    // stop here.
    syncdb->setVisible(false);
    connect(syncdb, &QAction::triggered, this, &MainWindow::OnSyncDbClick);

    QAction *rebuild = file->addAction(QStringLiteral("重建数据库"));
    rebuild->setObjectName(QStringLiteral("m_Rebuild"));
    rebuild->setVisible(false);
    connect(rebuild, &QAction::triggered, this, &MainWindow::OnRebuildClick);

    QAction *print = file->addAction(QStringLiteral("打印…"));
    print->setObjectName(QStringLiteral("m_print"));
    print->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_P));
    print->setShortcutContext(Qt::WindowShortcut);
    addAction(print);
    connect(print, &QAction::triggered, this, &MainWindow::OnPrintClick);

    QAction *pdf = file->addAction(QStringLiteral("导出为 PDF…"));
    pdf->setObjectName(QStringLiteral("m_exportPdf"));
    connect(pdf, &QAction::triggered, this, &MainWindow::OnExportPdfClick);

    QAction *about = file->addAction(QStringLiteral("关于"));
    about->setObjectName(QStringLiteral("m_about"));
    connect(about, &QAction::triggered, this, &MainWindow::OnAboutClick);

    buildNotesMenu();
}

void MainWindow::buildNotesMenu()
{
    QMenu *notes = menuBar()->addMenu(QStringLiteral("笔记"));
    notes->setObjectName(QStringLiteral("m_notes"));
    notes->setAccessibleName(notes->title());
    notes->menuAction()->setObjectName(QStringLiteral("m_notes"));

    struct Item
    {
        const char *name;
        const char16_t *text;
        QKeySequence keys;
        void (MainWindow::*command)();
    };
    // 查找 has to stay first: the entries for the next and previous match are placed by looking up
    // the menu's item 0. An empty key sequence means the command has no shortcut.
    const Item items[] = {
        { "m_find", u"查找", QKeySequence::Find, &MainWindow::openFind },
        { "m_history", u"历史版本…", QKeySequence(Qt::ControlModifier | Qt::Key_H),
          &MainWindow::openHistory },
        { "m_trash", u"回收站…", QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_T),
          &MainWindow::openTrash },
        { "m_notesfolder", u"同步文件夹…", QKeySequence(), &MainWindow::chooseNotesFolder },
        { "m_import", u"导入…", QKeySequence(), &MainWindow::importFile },
        { "m_importfolder", u"导入文件夹…", QKeySequence(), &MainWindow::importFolder },
        { "m_backup", u"备份…", QKeySequence(), &MainWindow::openBackups },
    };
    for (const Item &item : items) {
        auto *action = new QAction(QString::fromUtf16(item.text), this);
        action->setObjectName(QString::fromLatin1(item.name));
        action->setShortcut(item.keys);
        // Anywhere in the window, the editor and the list included.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        notes->addAction(action);
        connect(action, &QAction::triggered, this, item.command);
    }

    // Through what find opened: the next and previous match, and Esc in the editor ends them.
    m_found = new FoundMatches(*m_editor);
    m_nextMatch = new QAction(QStringLiteral("下一处"), this);
    m_nextMatch->setObjectName(QStringLiteral("m_nextMatch"));
    m_nextMatch->setShortcut(QKeySequence(Qt::Key_F3));
    m_previousMatch = new QAction(QStringLiteral("上一处"), this);
    m_previousMatch->setObjectName(QStringLiteral("m_previousMatch"));
    m_previousMatch->setShortcut(QKeySequence(Qt::ShiftModifier | Qt::Key_F3));
    QAction *findItem = notes->actions().value(0);
    for (QAction *step : { m_nextMatch, m_previousMatch }) {
        step->setShortcutContext(Qt::WindowShortcut);
        // Off until a search has marked something; showFoundPlace switches both steps and the Esc
        // action together.
        step->setEnabled(false);
        addAction(step);
        // insertAction puts an item before the one given, so the index is that of the wanted
        // follower. 查找 is at 0: 下一处 goes in before item 1, then 上一处 before item 0 + 1 + 1 = 2,
        // which gives 查找, 下一处, 上一处, 历史版本. 置顶 is put in after 上一处 the same way. Past the end,
        // value() gives null and the item would be appended.
        notes->insertAction(notes->actions().value(notes->actions().indexOf(findItem) + 1
                                                   + (step == m_previousMatch ? 1 : 0)),
                            step);
    }
    connect(m_nextMatch, &QAction::triggered, m_found, [this] { m_found->step(1); });
    connect(m_previousMatch, &QAction::triggered, m_found, [this] { m_found->step(-1); });
    m_clearMatches = new QAction(m_editor);
    m_clearMatches->setObjectName(QStringLiteral("clearMatches"));
    m_clearMatches->setShortcut(QKeySequence(Qt::Key_Escape));
    // Esc is taken only while the editor itself has the focus and matches are marked. The action
    // is disabled at other times, and a disabled shortcut lets the key through to the editor.
    m_clearMatches->setShortcutContext(Qt::WidgetShortcut);
    m_clearMatches->setEnabled(false);
    m_editor->addAction(m_clearMatches);
    connect(m_clearMatches, &QAction::triggered, m_found, &FoundMatches::clear);
    connect(m_found, &FoundMatches::placeChanged, this, &MainWindow::showFoundPlace);

    m_pin = new QAction(QStringLiteral("置顶"), this);
    m_pin->setObjectName(QStringLiteral("m_pin"));
    m_pin->setCheckable(true);
    m_pin->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_T));
    m_pin->setShortcutContext(Qt::WindowShortcut);
    m_pin->setEnabled(false);
    addAction(m_pin);
    notes->insertAction(notes->actions().value(notes->actions().indexOf(m_previousMatch) + 1),
                        m_pin);
    connect(m_pin, &QAction::triggered, this, &MainWindow::togglePin);
}

void MainWindow::togglePin()
{
    if (m_session) {
        CLV &list = m_session->list();
        if (const Result<> pinned = list.Pin(!list.curPinned()); !pinned)
            m_dialogs.report(pinned.error());
    }
    // Qt has flipped the check mark by the time triggered arrives. Setting it again from the
    // list's own state puts it right when pinning failed or there is no session.
    updatePinItem();
}

void MainWindow::showFoundPlace()
{
    const bool active = m_found->active();
    for (QAction *a : { m_nextMatch, m_previousMatch, m_clearMatches })
        a->setEnabled(active);
    // current() counts from 0 and the user from 1: the first of five matches shows as 第 1 处，共 5 处.
    // With nothing marked the label is emptied.
    m_foundPlace->setText(
        active
            ? QStringLiteral("第 %1 处，共 %2 处").arg(m_found->current() + 1).arg(m_found->count())
            : QString());
}

void MainWindow::updatePinItem()
{
    // An empty curFile means the text on screen has no stored note yet, so there is nothing to
    // pin, and the item is both disabled and unchecked.
    const bool stored = m_session && !m_session->editing().curFile().isEmpty();
    m_pin->setEnabled(stored);
    // setChecked does not emit triggered, so bringing the mark up to date here cannot run
    // togglePin again.
    m_pin->setChecked(stored && m_session->list().curPinned());
}

void MainWindow::buildToolBar()
{
    for (const ButtonDesign &b : Buttons) {
        const QString key = QString::fromUtf16(b.key);
        QAction *button
            = m_toolbar->addButton(key, QString::fromUtf16(b.toolTip),
                                   QIcon(QStringLiteral(":/%1.svg").arg(key)), b.checkable);
        button->setShortcut(b.shortcut);
        if (b.editorOnly) {
            // With the focus on the list these keys stay the list's, as Ctrl+S always has.
            button->setShortcutContext(Qt::WidgetShortcut);
            // A widget shortcut works for the widgets that hold the action, so the editor must
            // hold it as well as the toolbar; without this the key would do nothing while typing.
            m_editor->addAction(button);
        }
        if (b.command)
            connect(button, &QAction::triggered, this, b.command);
        else
            connect(button, &QAction::triggered, this, &MainWindow::OnBrowseClick);
    }

    // F10 opens the 文件 menu on its first item, so the About box needs no mouse.
    auto *menuKey = new QAction(this);
    menuKey->setObjectName(QStringLiteral("menuKey"));
    menuKey->setShortcut(Qt::Key_F10);
    addAction(menuKey);
    connect(menuKey, &QAction::triggered, this, &MainWindow::openFileMenu);
}

void MainWindow::openFileMenu()
{
    // The menu and its action share the name m_file; asking for a QMenu picks the menu.
    QMenu *file = menuBar()->findChild<QMenu *>(QStringLiteral("m_file"));
    if (!file)
        return;
    menuBar()->setActiveAction(file->menuAction());
    // Activating the menu's action opens it with no item chosen, so the first usable one is chosen
    // here. With the two database items hidden, as buildMenu leaves them, that is 打印….
    for (QAction *item : file->actions()) {
        if (item->isVisible() && item->isEnabled()) {
            file->setActiveAction(item);
            break;
        }
    }
}

SessionPorts MainWindow::ports()
{
    return { *m_editor, *m_list, *this, m_dialogs, m_clock };
}

// The session is kept as a bare pointer and not owned, so it must live as long as commands can
// arrive. The import folder is kept for the two database commands. Signals are connected after the
// model and the layout are bound, so that a handler finds both in place.
void MainWindow::Load(Session &session, const QString &importFolder)
{
    m_session = &session;
    m_importFolder = importFolder;
    session.model().setPinIcon(QIcon(QStringLiteral(":/pin.svg")));
    m_list->setModel(&session.model());
    // Binds only: the first Resize, when the window is shown, lays the panes out.
    m_jm.Init(m_client, m_listPane.get(), m_editorPane.get(), m_pb1Pane.get(), m_statusPane.get());
    connectCore();
    session.setStatusLine(this);
    // Has two outcomes: painted starts the work that could wait, first the notes folder and 5
    // seconds later the daily backup; failed reports the error and ends the program with exit code
    // 1.
    auto *fill = new FirstPaintFill(session, this);
    connect(fill, &FirstPaintFill::failed, this, [this](const Error &error) {
        m_dialogs.report(error);
        // As when the list cannot be read before the window is up: the program ends, writing
        // nothing.
        m_exitCode = 1;
        endNow();
    });
    connect(fill, &FirstPaintFill::painted, this, [this] {
        m_session->startNotesFolder();
        bindFolderSync();
        // Out of the way of the start's own reads (the list, find's index).
        QTimer::singleShot(BackupAfterPaintMs, this, [this] { m_session->startDailyBackup(); });
    });
}

void MainWindow::chooseNotesFolder()
{
    if (!m_session)
        return;
    // Cancel changes nothing; the choice holds for this store from now on.
    NotesFolderDialog dialog(m_session->notesFolder(), m_dialogs, this);
    // Confirming the folder already in use counts as no change: nothing is saved and the running
    // sync is left alone.
    if (dialog.exec() != QDialog::Accepted || dialog.folder() == m_session->notesFolder())
        return;
    const QString chosen = dialog.folder();
    notesFolderSetting::save(m_session->store().path(), chosen);
    m_session->setNotesFolder(chosen);
    // The label is tied to one sync object, so after a change of folder the session is asked for
    // its current one and the signals are connected to that.
    bindFolderSync();
}

void MainWindow::bindFolderSync()
{
    notesFolder::FolderSync *sync = m_session ? m_session->folderSync() : nullptr;
    // No sync object means no folder is being synced; the label is emptied, so that the last
    // folder's state does not stay on show.
    if (!sync) {
        m_folderStatus->clear();
        return;
    }
    m_folderStatus->setText(QStringLiteral("正在同步文件夹……"));
    connect(sync, &notesFolder::FolderSync::progress, m_folderStatus,
            [this](qsizetype n) { m_folderStatus->setText(messages::folderWriting(n)); });
    connect(sync, &notesFolder::FolderSync::synced, m_folderStatus,
            [this, sync](const notesFolder::SyncReport &report) {
                m_folderStatus->setText(messages::folderSynced(report, sync->folder()));
            });
}

// Ends without asking: m_ending makes closeEvent skip the session's question, and exit passes on
// m_exitCode, which therefore has to be set before the call. Before app.exec() has started, exit
// has no effect; main covers that case by testing ended() after start-up.
void MainWindow::endNow()
{
    m_ending = true;
    close();
    QCoreApplication::exit(m_exitCode);
}

// The editor's lambdas hold parts of the session by reference and are valid only while it lives.
// Each connection names this window as its receiver, which lets the destructor cut the editor's in
// one call before the widgets go.
void MainWindow::connectCore()
{
    ModPub &editing = m_session->editing();
    connect(m_editor, &QPlainTextEdit::textChanged, this, [&editing] { editing.OnChange(); });
    connect(m_editor, &TextEditor::keyPressed, this,
            [&editing](int code) { editing.OnKeyPress(code); });
    connect(m_editor, &TextEditor::keyReleased, this,
            [this](int code) { modStr::OnEditorKeyUp(*m_editor, code); });
    connect(m_list, &NoteListView::listClicked, this, [this] { m_session->list().OnClick(); });
#if QT_CONFIG(sessionmanager)
    // Ending the desktop session saves like closing the window.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
        // The save is tried first, and the session manager is asked for interaction only if it
        // failed. Where interaction is allowed the logout is cancelled and the text stays on
        // screen; otherwise the desktop session goes on ending.
        if (!saveCurrentNote() && manager.allowsInteraction())
            manager.cancel();
    });
#endif
}

bool MainWindow::saveCurrentNote()
{
    // Without a session there is nothing to save, which counts as saved, so that a logout during
    // start-up is not held up.
    return !m_session || m_session->editing().SaveCurrentNote();
}

// An end with nobody there to answer a message: a failed save goes to the log instead of a dialog
// and sets exit code 1, and the program ends either way.
void MainWindow::endUnattended()
{
    if (m_session) {
        if (const Result<> stored = m_session->endUnattended(); !stored) {
            const messages::Message said = messages::error(stored.error());
            qWarning("%s (%s)", qPrintable(said.text), qPrintable(said.details));
            m_exitCode = 1;
        }
    }
    endNow();
}

void MainWindow::showPanes(int mode)
{
    m_jm.Show(mode);
}

void MainWindow::placeBars()
{
    // The toolbar and the status bar span the client area at their own heights.
    const float width = m_client->ScaleWidth();
    // The bars are placed before m_jm.OnResize, since the status pane is one of the panes m_jm was
    // given and should have its new place by then.
    m_toolbarPane->setWidth(width);
    m_statusPane->setTop(m_client->ScaleHeight() - StatusBarHeightTwips);
    m_statusPane->setWidth(width);
    m_jm.OnResize();
}

void MainWindow::setCaption(const QString &caption)
{
    // Given again at every key of a changed note.
    if (caption == m_caption && !caption.isEmpty()) {
        // Two notes can have the same caption, so 置顶 is brought up to date even when the title
        // needs no change.
        if (m_pin)
            updatePinItem();
        return;
    }
    m_caption = caption;
    // "[*]" is Qt's mark for unsaved changes; doubled, it shows as itself.
    QString shown = caption;
    // A caption of a[*]b is handed to Qt as a[*][*]b and shows as a[*]b; undoubled, Qt would take
    // the mark out of the title.
    shown.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    setWindowTitle(shown);
    // The caption follows every load, save, new note and delete, and so does 置顶.
    if (m_pin)
        updatePinItem();
}

void MainWindow::OnBrowseClick(bool pressed)
{
    if (!m_session)
        return;
    m_session->editing().setBrowseMode(pressed ? 1 : 0);
    // The layout is given the mode read back from the session, not the button's state, so that
    // panes and session agree.
    m_jm.Show(m_session->editing().browseMode());
}

void MainWindow::OnBackClick()
{
    if (m_session)
        m_session->list().MoveBack();
}

void MainWindow::OnNextClick()
{
    if (m_session)
        m_session->list().MoveNext();
}

void MainWindow::OnNewClick()
{
    if (!m_session)
        return;
    m_session->editing().NewCommand();
    // A new note is for typing into, wherever the keyboard was.
    m_editor->setFocus(Qt::ShortcutFocusReason);
}

void MainWindow::OnDeleteClick()
{
    if (m_session)
        m_session->editing().DeleteCommand();
}

void MainWindow::OnListClick()
{
    if (m_session)
        modStr::ListCommand(*m_editor);
}

void MainWindow::OnSaveClick()
{
    if (m_session)
        m_session->editing().SaveCommand();
}

void MainWindow::OnAboutClick()
{
    // While the box is open the same one is brought to the front, so repeated clicks do not pile
    // up windows.
    if (!m_form2)
        m_form2 = new Form2; // deletes itself when closed
    m_form2->show();
    m_form2->raise();
    m_form2->activateWindow();
}

PrintedNote MainWindow::printedNote() const
{
    // Taken from the editor, not the store, so printing and PDF export include changes not yet
    // saved. The title is worked out from that same text.
    const QString text = m_editor->text();
    return { NoteTitle(text), m_session ? m_session->editing().curFile() : QString(), text };
}

void MainWindow::printNote(QPrinter &printer) const
{
    // The document is a temporary that lives until the end of this statement, by which time print
    // has returned.
    noteDocument(printedNote())->print(&printer);
}

void MainWindow::OnPrintClick()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(printedNote().title);
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("printDialog"));
    dialog.setWindowTitle(QStringLiteral("打印"));
    if (dialog.exec() == QDialog::Accepted)
        printNote(printer);
}

void MainWindow::OnExportPdfClick()
{
    // Cut to 60 characters first and then trimmed, so that a space left at the cut goes too.
    QString title = printedNote().title.left(60).trimmed();
    // A title is no file name: the characters a file name cannot hold go.
    static const QRegularExpression unfit(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]"));
    title.remove(unfit);
    if (title.isEmpty())
        title = QStringLiteral("笔记");
    QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("导出为 PDF"), QDir::home().filePath(title + QStringLiteral(".pdf")),
        QStringLiteral("PDF 文件 (*.pdf)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        path += QStringLiteral(".pdf");
    exportPdf(path);
}

bool MainWindow::exportPdf(const QString &path)
{
    // The qualifier is needed: inside this method the bare name would find the member itself,
    // which hides the free function.
    if (const Result<> written = tavrin::exportPdf(printedNote(), path); !written) {
        m_dialogs.report(written.error());
        return false;
    }
    return true;
}

void MainWindow::OnSyncDbClick()
{
    if (!m_session)
        return;
    if (ImportJob *job = m_session->startImport(modData::folderReader(m_importFolder)))
        followImport(*job, QStringLiteral("刷新数据库"), [this](const ImportReport &report) {
            m_dialogs.reportImport(modData::syncReportOf(report));
        });
}

void MainWindow::OnRebuildClick()
{
    if (!m_session)
        return;
    // A null job means nothing was started, so there is nothing to follow. When reportRebuild
    // returns true the rebuild is put back, and that result comes later through its own callback,
    // where a failure is reported.
    if (ImportJob *job = m_session->startRebuild(m_importFolder))
        followImport(*job, QStringLiteral("重建数据库"), [this](const ImportReport &report) {
            if (m_dialogs.reportRebuild(report))
                m_session->putBackRebuild(report, [this](const Result<> &back) {
                    if (!back)
                        m_dialogs.report(back.error());
                });
        });
}

void MainWindow::importFile()
{
    importFrom(QFileDialog::getOpenFileName(
        this, QStringLiteral("导入"), QString(),
        QStringLiteral("笔记文件 (*.ctb *.ctx *.ctd *.note *.enex *.txt *.md);;所有文件 (*)")));
}

void MainWindow::importFolder()
{
    importFrom(QFileDialog::getExistingDirectory(this, QStringLiteral("导入文件夹")));
}

void MainWindow::importFrom(const QString &path)
{
    // A cancelled file or folder dialog gives an empty path and ends here, so the two callers pass
    // on what they get without a test.
    if (!m_session || path.isEmpty())
        return;
    if (ImportJob *job = m_session->startImport(importing::readerFor(path)))
        followImport(*job, QStringLiteral("导入"), [this](const ImportReport &report) {
            // True from reportImportFrom takes the import back: the report's own list of imported
            // notes says what to undo, so other notes are not named in the call.
            if (m_dialogs.reportImportFrom(report))
                m_session->undoImport(report.imported, [this](const Result<> &undone) {
                    if (!undone)
                        m_dialogs.report(undone.error());
                });
        });
}

ImportProgress *MainWindow::importProgress() const
{
    return m_importProgress;
}

void MainWindow::followImport(ImportJob &job, const QString &title,
                              std::function<void(const ImportReport &)> done)
{
    m_importProgress = new ImportProgress(job, title, this);
    // Queued, so done runs from the event loop once the job's signal has returned. It opens
    // message boxes and may start an undo, and run directly, that would all happen inside the
    // signal.
    connect(&job, &ImportJob::finished, this, std::move(done), Qt::QueuedConnection);
    m_importProgress->show();
}

void MainWindow::openFind()
{
    if (!m_session)
        return;
    // Made at first use and kept for later openings. The connection is made in the same branch,
    // once per window; outside it, every opening would add another and one choice would be handled
    // several times. The history, trash and backup windows follow the same pattern.
    if (!m_findWindow) {
        m_findWindow = new FindWindow(m_session->find().service(), this);
        connect(m_findWindow, &FindWindow::openRequested, this, [this](const QString &key) {
            // Read before the window closes, so the matches marked below are for the words the
            // user chose the note by.
            const QString query = m_findWindow->field()->text();
            const bool opened = m_session->find().openNote(key);
            m_findWindow->close();
            activateWindow();
            m_editor->setFocus(Qt::OtherFocusReason);
            // Matches are marked only if the chosen note is really the one in the editor;
            // otherwise the search would run over the text of another note.
            if (opened && m_session->editing().curFile() == key)
                m_found->find(query);
        });
    }
    m_findWindow->open();
}

void MainWindow::backToEditor()
{
    activateWindow();
    m_editor->setFocus(Qt::OtherFocusReason);
}

void MainWindow::openHistory()
{
    if (!m_session)
        return;
    if (!m_historyWindow) {
        m_historyWindow = new HistoryWindow(*m_session, this);
        connect(m_historyWindow, &HistoryWindow::versionChosen, this, &MainWindow::backToEditor);
    }
    m_historyWindow->open();
}

void MainWindow::openTrash()
{
    if (!m_session)
        return;
    if (!m_trashWindow) {
        m_trashWindow = new TrashWindow(*m_session, m_dialogs, this);
        connect(m_trashWindow, &TrashWindow::restored, this, &MainWindow::backToEditor);
        connect(m_trashWindow, &TrashWindow::restoredLine, this, &MainWindow::sayLine);
    }
    m_trashWindow->open();
}

void MainWindow::openBackups()
{
    if (!m_session)
        return;
    if (!m_backupWindow) {
        m_backupWindow = new BackupWindow(*m_session, m_dialogs, m_clock, this);
        connect(m_backupWindow, &BackupWindow::restored, this, &MainWindow::backToEditor);
    }
    m_backupWindow->open();
}

void MainWindow::say(Note note, const Error &why)
{
    sayLine(messages::status(note, why));
}

void MainWindow::sayLine(const QString &line)
{
    m_statusNote->setText(line);
    // Cleared after a while, unless a later line replaced it.
    const int shown = ++m_statusNotes;
    QTimer::singleShot(StatusNoteMs, m_statusNote, [this, shown] {
        if (shown == m_statusNotes)
            m_statusNote->clear();
    });
}

QString MainWindow::statusNote() const
{
    return m_statusNote->text();
}

void MainWindow::onSplitterDropped(QPointF globalPos)
{
    // Dropped on the list or the editor (any part of them), in that control's own twips.
    const QWidget *target = QApplication::widgetAt(globalPos.toPoint());
    // widgetAt returns the innermost widget, often a child such as the viewport, so a control
    // counts as hit when it is the target or an ancestor of it. Over no widget of this program the
    // target is null, neither test holds and the drop does nothing.
    auto within = [target](const QWidget *control) {
        return target && (target == control || control->isAncestorOf(target));
    };
    if (within(m_list)) {
        const QPointF p = m_list->mapFromGlobal(globalPos);
        m_jm.OnLeftDragDrop(m_pb1Pane.get(), twipsOf(p.x()), twipsOf(p.y()));
    } else if (within(m_editor)) {
        const QPointF p = m_editor->mapFromGlobal(globalPos);
        m_jm.OnRightDragDrop(m_pb1Pane.get(), twipsOf(p.x()), twipsOf(p.y()));
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A text the store refused stays on screen unless the user lets it go to the recovery copy.
    if (!m_ending && m_session && !m_session->closeRequested()) {
        event->ignore();
        return;
    }
    // Closed along with the window because it is a top-level window of its own: left open, it
    // would keep Qt from seeing the last window closed, and the program would run on.
    if (m_form2)
        m_form2->close();
    // The list's type is written out because the four pointers are of different classes and none
    // could be deduced. A window that has not been opened yet is null and is skipped.
    for (QWidget *w : std::initializer_list<QWidget *> { m_findWindow, m_historyWindow,
                                                         m_trashWindow, m_backupWindow }) {
        if (w)
            w->close();
    }
    event->accept();
}

} // namespace tavrin
