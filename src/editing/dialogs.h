#pragma once
// The message boxes the core asks for. It names the question or hands over the error; the window
// words them and shows real boxes, and tests answer them.

#include "store/error.h"

namespace tavrin {

class Dialogs
{
public:
    enum class Question {
        DeleteNote, // Yes deletes the current note
    };

    virtual ~Dialogs() = default;
    // Modal question with Yes and No, Yes the default; true for Yes.
    virtual bool ask(Question question) = 0;
    // Modal message with an OK button: what failed and why.
    virtual void report(const Error &error) = 0;
};

} // namespace tavrin
