#pragma once
// A stand-in for the core's dialogs: it keeps every question asked and error reported, and
// answers the questions from a script, No once the script has run out.

#include "editing/dialogs.h"

#include <QList>
#include <QStringList>
#include <functional>

namespace tavrin::test {

class FakeDialogs : public Dialogs
{
public:
    // Answers for the questions to come, in order.
    QList<bool> answers;
    QList<Question> questions;
    QList<Notice> notices;
    QList<Error> errors;
    // Each error as one line: its kind, file and the engine's text, for checks and failure output.
    QStringList messages;
    // Runs while a report is up, as the events a real message box runs.
    std::function<void()> whileShown;

    bool ask(Question question) override
    {
        questions << question;
        return !answers.isEmpty() && answers.takeFirst();
    }
    // The error a question came after, when it came after one.
    QList<Error> askedAfter;
    bool askAfter(Question question, const Error &why) override
    {
        askedAfter << why;
        return ask(question);
    }
    void tell(Notice notice) override { notices << notice; }
    // Answered from answers as well.
    bool choose(const Error &error) override
    {
        report(error);
        return !answers.isEmpty() && answers.takeFirst();
    }
    void report(const Error &error) override
    {
        errors << error;
        messages << QStringLiteral("[%1/%2] %3: %4")
                        .arg(int(error.kind))
                        .arg(int(error.cause))
                        .arg(error.path, error.detail);
        if (whileShown)
            std::exchange(whileShown, {})();
    }
};

} // namespace tavrin::test
