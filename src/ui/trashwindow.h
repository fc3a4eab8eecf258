#pragma once
// The trash window "回收站": deleted notes and dropped drafts. The chosen item comes back as a
// note; Delete removes one for good and a button empties the trash, each after a question.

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
    // The item is a note again, listed and open in the editor.
    void restored(const QString &key);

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
