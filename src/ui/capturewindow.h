#pragma once
// Quick capture: a small window "新笔记" with the caret in an empty editor; Esc or closing it
// stores the text as a new note, an empty text nothing. What stores it is the caller's: the
// store straight, or the running window's session. A refused text stays in the window, and the
// user is told why.

#include "store/error.h"

#include <QWidget>
#include <functional>

class QPlainTextEdit;

namespace tavrin {

class Dialogs;

class CaptureWindow : public QWidget
{
    Q_OBJECT
public:
    using Store = std::function<Result<QString>(const QString &text)>;
    CaptureWindow(Store store, Dialogs &dialogs, QWidget *parent = nullptr);

    // The key of the note stored, once one was.
    QString storedKey() const { return m_key; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    Store m_store;
    Dialogs &m_dialogs;
    QPlainTextEdit *m_editor = nullptr;
    QString m_key;
};

} // namespace tavrin
