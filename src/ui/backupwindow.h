#pragma once
// The backup window "备份": the store's daily copies (date, notes, size), a copy made now, and a
// copy's notes put back, after the store itself is copied first so that the restore can be undone.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tavrin {

class Clock;
class Session;
class WordedDialogs;
struct BackupOutcome;

class BackupWindow : public QDialog
{
    Q_OBJECT
public:
    // session, dialogs and clock must outlive it.
    BackupWindow(Session &session, WordedDialogs &dialogs, const Clock &clock, QWidget *parent);

    // Shows the window with the copies read again.
    void open() override;
    QTreeWidget *copies() const { return m_list; }
    QPushButton *backupButton() const { return m_backupNow; }
    QPushButton *restoreButton() const { return m_restore; }

signals:
    // A copy's notes are the store's now and the list is read again.
    void restored();

private:
    void reload();
    void backupNow();
    void restoreChosen();
    void onFinished(const BackupOutcome &outcome);
    void setBusy(bool busy);

    Session &m_session;
    WordedDialogs &m_dialogs;
    const Clock &m_clock;
    QTreeWidget *m_list = nullptr;
    QLabel *m_state = nullptr;
    QPushButton *m_backupNow = nullptr;
    QPushButton *m_restore = nullptr;
    // The copy to put back once the store's own copy is made; empty when none waits.
    QString m_restoring;
    int m_waiting = 0; // our requests not yet finished
};

} // namespace tavrin
