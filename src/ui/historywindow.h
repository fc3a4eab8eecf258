#pragma once
// The history window "历史版本": the loaded note's versions; the chosen one goes into the editor
// as unsaved changes of the note.

#include "keptwindow.h"

class QPushButton;

namespace tavrin {

class Session;

class HistoryWindow : public KeptWindow
{
    Q_OBJECT
public:
    // session must outlive it.
    HistoryWindow(Session &session, QWidget *parent);

    QPushButton *putBackButton() const { return m_putBack; }

signals:
    // The version's text was put into the editor.
    void versionChosen();

protected:
    void refill() override;
    QString textOf(qint64 id) const override;
    void choose(int row) override;

private:
    Session &m_session;
    QPushButton *m_putBack = nullptr;
    QString m_key; // the note whose versions are listed
};

} // namespace tavrin
