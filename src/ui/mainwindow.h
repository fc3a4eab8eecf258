#pragma once
// The main window "main": menu, toolbar, note list, splitter bar, editor and status bar, bound to
// the core. It holds no note logic: every event goes to modPub, CLV, JMTLRB or modStr.

#include "editing/caption.h"
#include "editing/clock.h"
#include "editing/statusline.h"
#include "layout/jmtlrb.h"
#include "printing/notedocument.h"
#include "session/session.h"
#include "store/error.h"
#include "wordeddialogs.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QPrinter;
class QLabel;
class QStatusBar;

namespace tavrin {

class BackupWindow;
class CountLabel;
class ImportProgress;
class ClientArea;
class FindWindow;
class FoundMatches;
class Form2;
class HistoryWindow;
class TrashWindow;
class MessageBoxes;
class NoteListView;
class SplitterBar;
class TextEditor;
class ToolBar;
class WidgetPane;

class MainWindow : public QMainWindow, public Caption, public StatusLine
{
    Q_OBJECT
public:
    // The window as designed, with no store behind it yet. boxes must outlive it.
    explicit MainWindow(MessageBoxes &boxes);
    ~MainWindow() override;

    // The widgets (and the window's dialogs and clock) a session talks to.
    SessionPorts ports();
    // Start-up on session, which must outlive the window: binds the list, the editor and the
    // layout to it. The hidden import items read importFolder, the store's own. A session whose
    // list is still empty has it filled once the window has first been painted
    // (session/firstpaintfill.h); if that read fails, the user is told and the program ends with
    // exit code 1.
    void Load(Session &session, const QString &importFolder);

    void setCaption(const QString &caption) override;
    // Exactly what was last written, whatever the title bar makes of it.
    QString caption() const { return m_caption; }

    // Saves the changed note, as a close does; false when the store refused it (the user was
    // told).
    bool saveCurrentNote();
    // Ends the program with no one to ask (a signal, the window destroyed by another program):
    // saves quietly, or keeps the text in the recovery copy, then closes and leaves the event
    // loop; exitCode() is then 1 if the store refused.
    void endUnattended();
    int exitCode() const { return m_exitCode; }
    // Whether the window has ended the program (endUnattended, or a list that could not be read).
    bool ended() const { return m_ending; }
    // The split layout in one of its modes (0 the editor alone, 1 with the list).
    void showPanes(int mode);

    // The toolbar's commands.
    void OnBrowseClick(bool pressed);
    void OnBackClick();
    void OnNextClick();
    void OnNewClick();
    void OnDeleteClick();
    void OnListClick();
    void OnSaveClick();
    void OnAboutClick();
    // 打印… (Ctrl+P) and 导出为 PDF…: the editor's note as it stands, unsaved changes included.
    void OnPrintClick();
    void OnExportPdfClick();
    PrintedNote printedNote() const;
    void printNote(QPrinter &printer) const;
    // Writes the note as a PDF at path; the user is told of a failure.
    bool exportPdf(const QString &path);
    // The two hidden import items, run while the window answers (ImportProgress).
    void OnSyncDbClick();
    void OnRebuildClick();

    // Find (Ctrl+F): the window, made on first use; a note it found opens through the
    // session's FindController.
    void openFind();
    FindWindow *findWindow() const { return m_findWindow; }
    // The matches highlighted in a note find opened; F3 and Shift+F3 step through them.
    FoundMatches &foundMatches() const { return *m_found; }
    // 历史版本 (Ctrl+H) and 回收站 (Ctrl+Shift+T): made on first use.
    void openHistory();
    void openTrash();
    // 置顶 (Ctrl+T): pins the editor's stored note, or unpins it.
    void togglePin();
    // 同步文件夹…: the notes folder for this store, kept in the settings.
    void chooseNotesFolder();
    // 导入… and 导入文件夹…: another program's notes (store/importsources.h), run while the
    // window answers; its report offers 撤销导入.
    void importFile();
    void importFolder();
    void importFrom(const QString &path);
    // 备份…: the store's daily copies, one made now, one put back.
    void openBackups();
    BackupWindow *backupWindow() const { return m_backupWindow; }
    HistoryWindow *historyWindow() const { return m_historyWindow; }
    ImportProgress *importProgress() const;
    TrashWindow *trashWindow() const { return m_trashWindow; }

    // The status bar's passing line.
    using StatusLine::say;
    void say(Note note, const Error &why) override;
    // A passing line of the window's own words (messages.h).
    void sayLine(const QString &line);
    QString statusNote() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenu();
    void buildNotesMenu();
    // 置顶's check and whether there is a stored note to pin.
    void updatePinItem();
    // The matches' items and the status bar's "第 2 处，共 5 处".
    void showFoundPlace();
    // After a window of ours chose something for the editor.
    void backToEditor();
    void buildToolBar();
    void openFileMenu();
    void connectCore();
    void placeBars();
    void onSplitterDropped(QPointF globalPos);
    // Closes without asking and leaves the event loop with exitCode().
    void endNow();
    // An import's progress and 取消 while the window answers; done, once it ends, tells what it
    // did.
    void followImport(ImportJob &job, const QString &title,
                      std::function<void(const ImportReport &)> done);
    // The notes folder's progress and state in the status bar.
    void bindFolderSync();

    WordedDialogs m_dialogs;
    SystemClock m_clock;
    QString m_caption;
    QString m_importFolder;
    Session *m_session = nullptr;

    ClientArea *m_client = nullptr;
    ToolBar *m_toolbar = nullptr;
    NoteListView *m_list = nullptr;
    TextEditor *m_editor = nullptr;
    SplitterBar *m_pb1 = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QLabel *m_folderStatus = nullptr;

    std::unique_ptr<WidgetPane> m_toolbarPane;
    std::unique_ptr<WidgetPane> m_listPane;
    std::unique_ptr<WidgetPane> m_editorPane;
    std::unique_ptr<WidgetPane> m_pb1Pane;
    std::unique_ptr<WidgetPane> m_statusPane;

    JMTLRB m_jm;
    FindWindow *m_findWindow = nullptr;
    HistoryWindow *m_historyWindow = nullptr;
    TrashWindow *m_trashWindow = nullptr;
    BackupWindow *m_backupWindow = nullptr;
    QPointer<ImportProgress> m_importProgress;
    QLabel *m_statusNote = nullptr;
    // 字数 of the note, and of the selection while there is one.
    CountLabel *m_count = nullptr;
    QLabel *m_foundPlace = nullptr;
    FoundMatches *m_found = nullptr;
    QAction *m_nextMatch = nullptr;
    QAction *m_previousMatch = nullptr;
    QAction *m_clearMatches = nullptr;
    QAction *m_pin = nullptr;
    int m_statusNotes = 0;

    QPointer<Form2> m_form2;
    bool m_ending = false;
    int m_exitCode = 0;
};

} // namespace tavrin
