#include "mainwindow.h"

#include "clientarea.h"
#include "editing/dialogs.h"
#include "editing/modpub.h"
#include "form2.h"
#include "notelist/clv.h"
#include "notelist/notelistmodel.h"
#include "notelistview.h"
#include "splitterbar.h"
#include "store/folderimport.h"
#include "store/moddata.h"
#include "texteditor.h"
#include "textops/listediting.h"
#include "toolbar.h"
#include "ui/layout/twips.h"
#include "widgetpane.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSessionManager>
#include <QStatusBar>
#include <QStyle>

namespace tavrin {

namespace {

constexpr int ClientWidthTwips = 6885;
constexpr int ClientHeightTwips = 5370;
constexpr int StatusBarHeightTwips = 375;

constexpr int Px(int twips)
{
    return twips / TwipsPerPixel;
}

const auto ListReadFailed = QStringLiteral("无法读取文件夹 %2 中数据库 %1 的文档列表：%3");

// Each toolbar button: key, tool tip, picture, whether it stays pressed.
struct ButtonDesign
{
    const char16_t *key;
    const char16_t *toolTip;
    bool checkable;
};

constexpr ButtonDesign Buttons[] = {
    { u"brow", u"列表", true },        { u"back", u"前面的记录", false },
    { u"next", u"后面的记录", false }, { u"new", u"新建", false },
    { u"del", u"删除", false },        { u"list", u"数字列表", false },
    { u"save", u"保存", false },
};

} // namespace

MainWindow::MainWindow(Dialogs &dialogs)
    : m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Tavrin"));
    m_caption = windowTitle();
    setWindowIcon(QIcon(QStringLiteral(":/tavrin.svg")));
    // Docking is the layout's own business here, and a menu bar moved out of the window would
    // move the client area's top.
    menuBar()->setNativeMenuBar(false);

    m_client = new ClientArea(this);
    m_client->setObjectName(QStringLiteral("client"));
    setCentralWidget(m_client);

    m_editor = new TextEditor(m_client);
    m_editor->setObjectName(QStringLiteral("Text1"));
    m_editor->setAccessibleName(QStringLiteral("文本"));

    m_toolbar = new ToolBar(m_client);
    m_toolbar->setObjectName(QStringLiteral("Toolbar1"));

    m_list = new NoteListView(m_client);
    m_list->setObjectName(QStringLiteral("ListView1"));
    m_list->setAccessibleName(QStringLiteral("文档列表"));
    m_model = new NoteListModel(this);
    m_list->setModel(m_model);

    m_pb1 = new SplitterBar(m_client);
    m_pb1->setObjectName(QStringLiteral("pb1"));
    m_pb1->setAccessibleName(QStringLiteral("分隔条"));

    m_statusBar = new QStatusBar(m_client);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar->setAccessibleName(QStringLiteral("状态栏"));
    auto *version = new QLabel(QStringLiteral("Ver 0.5"), m_statusBar);
    version->setObjectName(QStringLiteral("Panel1"));
    // A permanent widget, so that no passing message covers it; it stretches from the left end.
    m_statusBar->addPermanentWidget(version, 1);

    // The design-time places; the layout moves the list, splitter and editor.
    m_editorPane = std::make_unique<WidgetPane>(m_editor, 3840, 720, 7935, 6495);
    m_toolbarPane = std::make_unique<WidgetPane>(m_toolbar, 0, 0, 6885, ToolBar::HeightTwips);
    m_listPane = std::make_unique<WidgetPane>(m_list, 0, 720, 3495, 5895);
    m_pb1Pane = std::make_unique<WidgetPane>(m_pb1, 3600, 960, 80, 3135);
    m_statusPane = std::make_unique<WidgetPane>(m_statusBar, 0, 4995, 6885, StatusBarHeightTwips);

    buildMenu();
    buildToolBar();

    setTabOrder(m_editor, m_list);
    m_editor->setFocus();

    connect(m_client, &ClientArea::resized, this, &MainWindow::placeBars);
    connect(m_pb1, &SplitterBar::dropped, this, &MainWindow::onSplitterDropped);

    // The client area's design size below the menu bar, centred on the screen.
    resize(Px(ClientWidthTwips), Px(ClientHeightTwips) + menuBar()->sizeHint().height());
    if (const QScreen *s = screen())
        setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));
}

MainWindow::~MainWindow()
{
    // The editor goes with the widgets, after the core it would notify.
    m_editor->disconnect(this);
    if (m_form2)
        m_form2->close();
}

void MainWindow::buildMenu()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("文件"));
    file->setObjectName(QStringLiteral("m_file"));
    file->menuAction()->setObjectName(QStringLiteral("m_file"));

    QAction *syncdb = file->addAction(QStringLiteral("刷新数据库"));
    syncdb->setObjectName(QStringLiteral("m_syncdb"));
    syncdb->setVisible(false);
    connect(syncdb, &QAction::triggered, this, &MainWindow::OnSyncDbClick);

    QAction *rebuild = file->addAction(QStringLiteral("重建数据库"));
    rebuild->setObjectName(QStringLiteral("m_Rebuild"));
    rebuild->setVisible(false);
    connect(rebuild, &QAction::triggered, this, &MainWindow::OnRebuildClick);

    QAction *about = file->addAction(QStringLiteral("关于"));
    about->setObjectName(QStringLiteral("m_about"));
    connect(about, &QAction::triggered, this, &MainWindow::OnAboutClick);
}

void MainWindow::buildToolBar()
{
    for (const ButtonDesign &b : Buttons) {
        const QString key = QString::fromUtf16(b.key);
        m_toolbar->addButton(key, QString::fromUtf16(b.toolTip),
                             QIcon(QStringLiteral(":/%1.svg").arg(key)), b.checkable);
    }
    connect(m_toolbar, &ToolBar::buttonClick, this, [this](QAction *button) {
        OnButtonClick(button->objectName(), button->isChecked() ? 1 : 0);
    });
}

bool MainWindow::Load(const QString &programFolder, QString *error)
{
    m_programFolder = programFolder;
    m_store = ModData::OpenStore(ModData::FileName, error);
    if (!m_store)
        return false;

    m_modPub = std::make_unique<ModPub>(*m_store, *m_editor, *this, m_dialogs, m_clock);
    m_lv = std::make_unique<CLV>(*m_store, *m_modPub, *m_editor, *m_model, *m_list, m_dialogs);
    if (!m_lv->error().isEmpty()) {
        if (error)
            *error = ListReadFailed.arg(ModData::FileName, QDir::toNativeSeparators(programFolder),
                                        m_lv->error());
        m_lv.reset();
        m_modPub.reset();
        m_store.reset();
        return false;
    }

    // Binds only: the first Resize, when the window is shown, lays the panes out.
    m_jm.Init(m_client, m_listPane.get(), m_editorPane.get(), m_pb1Pane.get(), m_statusPane.get());
    connectCore();
    return true;
}

void MainWindow::connectCore()
{
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { m_modPub->OnChange(); });
    connect(m_editor, &TextEditor::keyPressed, this,
            [this](int code) { m_modPub->OnKeyPress(code); });
    connect(m_editor, &TextEditor::keyReleased, this,
            [this](int code) { modStr::OnEditorKeyUp(*m_editor, code); });
    connect(m_list, &NoteListView::listClicked, this, [this] { m_lv->OnClick(); });
#if QT_CONFIG(sessionmanager)
    // Ending the desktop session saves like closing the window.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
        if (!m_modPub->SaveCurrentNote() && manager.allowsInteraction())
            manager.cancel();
    });
#endif
}

void MainWindow::placeBars()
{
    // The toolbar and the status bar span the client area at their own heights.
    const float width = m_client->ScaleWidth();
    m_toolbarPane->setWidth(width);
    m_statusPane->setTop(m_client->ScaleHeight() - StatusBarHeightTwips);
    m_statusPane->setWidth(width);
    m_jm.OnResize();
}

void MainWindow::setCaption(const QString &caption)
{
    m_caption = caption;
    // "[*]" is Qt's mark for unsaved changes; doubled, it shows as itself.
    QString shown = caption;
    shown.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    setWindowTitle(shown);
}

void MainWindow::OnButtonClick(const QString &key, int value)
{
    if (!m_modPub)
        return;
    if (key == u"brow") {
        m_modPub->browseMode = value;
        m_jm.Show(m_modPub->browseMode);
    }
    if (key == u"new")
        m_modPub->NewCommand();
    if (key == u"save")
        m_modPub->SaveCommand();
    if (key == u"del")
        m_modPub->DeleteCommand();
    if (key == u"list")
        modStr::ListCommand(*m_editor);
    if (key == u"back")
        m_lv->MoveBack();
    if (key == u"next")
        m_lv->MoveNext();
}

void MainWindow::OnAboutClick()
{
    if (!m_form2)
        m_form2 = new Form2; // deletes itself when closed
    m_form2->show();
    m_form2->raise();
    m_form2->activateWindow();
}

void MainWindow::OnSyncDbClick()
{
    if (m_store)
        m_dialogs.inform(modData::SyncDbClick(*m_store, m_programFolder));
}

void MainWindow::OnRebuildClick()
{
    if (m_store)
        m_dialogs.inform(modData::RebuildClick(*m_store, m_programFolder));
}

void MainWindow::onSplitterDropped(QPointF globalPos)
{
    // Dropped on the list or the editor (any part of them), in that control's own twips.
    const QWidget *target = QApplication::widgetAt(globalPos.toPoint());
    auto within = [target](const QWidget *control) {
        return target && (target == control || control->isAncestorOf(target));
    };
    if (within(m_list)) {
        const QPointF p = m_list->mapFromGlobal(globalPos);
        m_jm.OnLeftDragDrop(m_pb1Pane.get(), float(p.x() * TwipsPerPixel),
                            float(p.y() * TwipsPerPixel));
    } else if (within(m_editor)) {
        const QPointF p = m_editor->mapFromGlobal(globalPos);
        m_jm.OnRightDragDrop(m_pb1Pane.get(), float(p.x() * TwipsPerPixel),
                             float(p.y() * TwipsPerPixel));
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A text the store refused stays on screen rather than being lost with the window.
    if (m_modPub && !m_modPub->SaveCurrentNote()) {
        event->ignore();
        return;
    }
    if (m_form2)
        m_form2->close();
    event->accept();
}

} // namespace tavrin
