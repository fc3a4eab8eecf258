#pragma once
// The main window "main": menu, toolbar, note list, splitter bar, editor and status bar, bound to
// the core. It holds no note logic: every event goes to modPub, CLV, JMTLRB or modStr.

#include "editing/caption.h"
#include "editing/clock.h"
#include "ui/layout/jmtlrb.h"

#include <QMainWindow>
#include <QPointer>
#include <memory>

class QAction;
class QLabel;
class QStatusBar;

namespace tavrin {

class CLV;
class ClientArea;
class Dialogs;
class Form2;
class ModData;
class ModPub;
class NoteListModel;
class NoteListView;
class SplitterBar;
class TextEditor;
class ToolBar;
class WidgetPane;

class MainWindow : public QMainWindow, public Caption
{
    Q_OBJECT
public:
    // The window as designed, with no store behind it yet. dialogs must outlive it.
    explicit MainWindow(Dialogs &dialogs);
    ~MainWindow() override;

    // Start-up on the store in the current folder: opens it, creates lv and jm and binds the
    // layout. On failure nothing has been written and error says why.
    bool Load(const QString &programFolder, QString *error);

    void setCaption(const QString &caption) override;
    // Exactly what was last written, whatever the title bar makes of it.
    QString caption() const { return m_caption; }

    CLV *lv() const { return m_lv.get(); }
    JMTLRB &jm() { return m_jm; }
    ModPub *modPub() const { return m_modPub.get(); }
    ModData *store() const { return m_store.get(); }

    // The toolbar's dispatch by the button's key; "brow" passes its pressed state.
    void OnButtonClick(const QString &key, int value);
    void OnAboutClick();
    // The two hidden import items.
    void OnSyncDbClick();
    void OnRebuildClick();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenu();
    void buildToolBar();
    void connectCore();
    void placeBars();
    void onSplitterDropped(QPointF globalPos);

    Dialogs &m_dialogs;
    SystemClock m_clock;
    QString m_caption;
    QString m_programFolder;

    ClientArea *m_client = nullptr;
    ToolBar *m_toolbar = nullptr;
    NoteListView *m_list = nullptr;
    TextEditor *m_editor = nullptr;
    SplitterBar *m_pb1 = nullptr;
    QStatusBar *m_statusBar = nullptr;
    NoteListModel *m_model = nullptr;

    std::unique_ptr<WidgetPane> m_toolbarPane;
    std::unique_ptr<WidgetPane> m_listPane;
    std::unique_ptr<WidgetPane> m_editorPane;
    std::unique_ptr<WidgetPane> m_pb1Pane;
    std::unique_ptr<WidgetPane> m_statusPane;

    std::unique_ptr<ModData> m_store;
    std::unique_ptr<ModPub> m_modPub;
    std::unique_ptr<CLV> m_lv;
    JMTLRB m_jm;

    QPointer<Form2> m_form2;
};

} // namespace tavrin
