#pragma once
// The real main window on a private copy of a generated store, started as the program starts
// it, shown, with the list pane open; and a bare QPlainTextEdit beside it for the floors.

#include "benchstore.h"
#include "corerig.h"

#include "notelist/notelistmodel.h"
#include "ui/mainwindow.h"
#include "ui/notelistview.h"
#include "ui/startup.h"
#include "ui/texteditor.h"

#include <QAction>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <memory>

namespace tavrin::bench {

// Runs what the events of a step left behind: delayed layouts, repaints, the flush.
inline void Settle()
{
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

struct WindowRig
{
    explicit WindowRig(const StorePlan &plan)
        : copy(plan)
    {
        program = StartUp(dialogs, copy.path());
        if (!program)
            Fail(QStringLiteral("start-up failed"));
        window = program->window.get();
        session = program->session.get();
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            Fail(QStringLiteral("the window was never shown"));
        list = window->findChild<NoteListView *>(QStringLiteral("ListView1"));
        editor = window->findChild<TextEditor *>(QStringLiteral("Text1"));
        model = qobject_cast<NoteListModel *>(list ? list->model() : nullptr);
        auto *brow = window->findChild<QAction *>(QStringLiteral("brow"));
        if (!list || !editor || !model || !brow)
            Fail(QStringLiteral("the window lacks its list, editor or list button"));
        brow->trigger(); // the list pane
        Settle();
        if (!list->isVisible())
            Fail(QStringLiteral("the list pane did not open"));
    }

    // A user's click on a row (1-based) of the list.
    void clickRow(int row)
    {
        const QRect r = list->visualRect(model->index(row - 1, NoteListModel::TitleColumn));
        // A little into the title: the column is wider than the pane.
        const QPoint at(r.left() + 8, r.center().y());
        if (!r.isValid() || !list->viewport()->rect().contains(at))
            Fail(QStringLiteral("row %1 is not on screen").arg(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    }

    StoreCopy copy;
    FailingMessageBoxes dialogs;
    std::unique_ptr<Program> program;
    MainWindow *window = nullptr;
    Session *session = nullptr;
    NoteListView *list = nullptr;
    TextEditor *editor = nullptr;
    NoteListModel *model = nullptr;
};

// A plain QPlainTextEdit of the editor's size and font, shown on its own.
inline std::unique_ptr<QPlainTextEdit> BareEditor(const TextEditor &like)
{
    auto bare = std::make_unique<QPlainTextEdit>();
    bare->setFont(like.font());
    bare->resize(like.size());
    bare->show();
    if (!QTest::qWaitForWindowExposed(bare.get()))
        Fail(QStringLiteral("the bare editor was never shown"));
    return bare;
}

} // namespace tavrin::bench
