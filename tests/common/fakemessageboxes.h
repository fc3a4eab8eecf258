#pragma once
// A stand-in for the window's message boxes: it keeps every question and message shown, and
// answers the questions from a script, No once the script has run out.

#include "ui/messageboxes.h"

#include <QList>
#include <QStringList>

namespace tavrin::test {

class FakeMessageBoxes : public MessageBoxes
{
public:
    // Answers for the questions to come, in order.
    QList<bool> answers;
    QStringList questions;
    QStringList messages;
    // The details of each message, in step with messages.
    QStringList details;

    // Whether each question had Yes as its default.
    QList<bool> yesDefaults;

    bool askYesNo(const QString &prompt, bool yesByDefault) override
    {
        questions << prompt;
        yesDefaults << yesByDefault;
        return !answers.isEmpty() && answers.takeFirst();
    }
    void inform(const QString &message, const QString &detail) override
    {
        messages << message;
        details << detail;
    }
};

} // namespace tavrin::test
