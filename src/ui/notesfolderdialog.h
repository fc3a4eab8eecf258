#pragma once
// 同步文件夹…: the folder the notes are kept in step with, chosen, kept or stopped. Cancel
// changes nothing; 停止同步 asks first. The folder chooser is Qt's own, worded in Chinese.

#include <QDialog>

class QLabel;
class QPushButton;

namespace tavrin {

class Dialogs;

class NotesFolderDialog : public QDialog
{
    Q_OBJECT
public:
    // folder: the one in use, empty when none is. dialogs must outlive this.
    NotesFolderDialog(const QString &folder, Dialogs &dialogs, QWidget *parent);

    // After OK: the folder to use, empty to stop.
    QString folder() const { return m_folder; }
    QPushButton *chooseButton() const { return m_choose; }
    QPushButton *stopButton() const { return m_stop; }
    QLabel *folderLabel() const { return m_shown; }

    // The chooser of a folder, Qt's own dialog in Chinese; empty when cancelled.
    static QString chooseFolder(QWidget *parent, const QString &start);

private:
    void showFolder();

    Dialogs &m_dialogs;
    QString m_folder;
    QLabel *m_shown = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_stop = nullptr;
};

} // namespace tavrin
