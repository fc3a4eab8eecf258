/*
 * Makes closing a small editor window the act of saving. Escape is wired to the ordinary close, so
 * both ways out meet in closeEvent(), which hands the text to the callback given at construction
 * and lets the window go only once that callback has returned a key.
 */
#include "capturewindow.h"

#include "editing/dialogs.h"
#include "reach/newnote.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QVBoxLayout>

namespace tavrin {

CaptureWindow::CaptureWindow(Store store, Dialogs &dialogs, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_store(std::move(store))
    , m_dialogs(dialogs)
    , m_editor(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("capture"));
    setWindowTitle(QStringLiteral("新笔记"));
    // Closing only hides the window, so storedKey() can still be read from it afterwards.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_editor->setObjectName(QStringLiteral("captureText"));
    m_editor->setAccessibleName(QStringLiteral("新笔记的文本"));
    m_editor->setTabChangesFocus(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_editor);
    resize(420, 240);
    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WindowShortcut);
    connect(esc, &QShortcut::activated, this, &QWidget::close);
    m_editor->setFocus();
}

void CaptureWindow::closeEvent(QCloseEvent *event)
{
    const QString text = m_editor->toPlainText();
    if (text.isEmpty()) {
        event->accept();
        return;
    }
    const Result<QString> key = m_store(withStoreLineEnds(text));
    if (!key) {
        // The text stays here until the store takes it or the user empties the window.
        m_dialogs.report(key.error());
        event->ignore();
        return;
    }
    m_key = *key;
    // Emptied so that closing the same window again does not store the note twice.
    m_editor->clear();
    event->accept();
}

} // namespace tavrin
