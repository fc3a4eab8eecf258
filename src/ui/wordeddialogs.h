#pragma once
// The core's questions and errors put into words (messages.h) and shown as message boxes.

#include "editing/dialogs.h"

namespace tavrin {

class MessageBoxes;

class WordedDialogs final : public Dialogs
{
public:
    explicit WordedDialogs(MessageBoxes &boxes)
        : m_boxes(boxes)
    { }

    bool ask(Question question) override;
    void tell(Notice notice) override;
    void report(const Error &error) override;

private:
    MessageBoxes &m_boxes;
};

} // namespace tavrin
