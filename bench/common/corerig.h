#pragma once
// The session built as the start-up builds it, on the tests' stand-ins for the widgets, with
// dialogs that end the run.

#include "benchstore.h"

#include "editing/clock.h"
#include "editing/dialogs.h"
#include "fakeeditor.h"
#include "fakes.h"
#include "session/session.h"
#include "ui/messageboxes.h"

#include <memory>

namespace tavrin::bench {

// A message box would wait for an answer no one gives: the run ends with the reason instead.
class FailingDialogs final : public Dialogs
{
public:
    bool ask(Question) override { return true; }
    bool askAfter(Question, const Error &) override { return false; }
    void tell(Notice) override { }
    void report(const Error &error) override
    {
        Fail(QStringLiteral("[%1] %2: %3").arg(int(error.kind)).arg(error.path, error.detail));
    }
    bool choose(const Error &error) override
    {
        report(error);
        return true;
    }
};

class FailingMessageBoxes final : public MessageBoxes
{
public:
    bool askYesNo(const QString &, bool) override { return true; }
    void inform(const QString &message, const QString &details) override
    {
        Fail(message + u' ' + details);
    }
};

struct CoreRig
{
    explicit CoreRig(const QString &path)
    {
        Result<std::unique_ptr<Session>> opened
            = Session::open(path, { editor, selection, caption, dialogs, clock });
        if (!opened)
            dialogs.report(opened.error());
        session = std::move(*opened);
        editor.onChange = [this] { session->editing().OnChange(); };
    }

    ModPub &editing() { return session->editing(); }
    CLV &list() { return session->list(); }
    NoteStore &store() { return session->store(); }
    NoteListModel &model() { return session->model(); }

    test::FakeEditor editor;
    test::FakeCaption caption;
    FailingDialogs dialogs;
    SystemClock clock;
    test::FakeSelection selection;
    std::unique_ptr<Session> session;
};

} // namespace tavrin::bench
