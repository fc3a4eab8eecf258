#pragma once
// The trash window "回收站": deleted notes and dropped drafts. The chosen item comes back as a
// note (several at once when several are selected); Delete removes one for good and a button
// empties the trash, each after a question.

#include "keptwindow.h"

class QPushButton;

namespace tavrin {

class Dialogs;
class Session;

class TrashWindow : public KeptWindow
{
    Q_OBJECT
public:
    // session and dialogs must outlive it.
    TrashWindow(Session &session, Dialogs &dialogs, QWidget *parent);

    QPushButton *restoreButton() const { return m_restore; }
    QPushButton *emptyButton() const { return m_empty; }

signals:
    // The items are notes again, listed, the first one open in the editor.
    void restored(const QString &key);
    // What a restore did, for the status bar: how many came back, and under which new keys.
    void restoredLine(const QString &line);

protected:
    void refill() override;
    QString textOf(qint64 id) const override;
    void choose(int row) override;
    bool extraKey(int key, int row) override;

private:
    void removeCurrent();
    void emptyAll();

    Session &m_session;
    Dialogs &m_dialogs;
    QPushButton *m_restore = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_empty = nullptr;
};

} // namespace tavrin
