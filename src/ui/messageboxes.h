#pragma once
// The window's message boxes, given their words: no icon, the title "Tavrin". The program shows
// real ones; window tests answer them.

#include <QString>

namespace tavrin {

inline constexpr auto AppTitle = u"Tavrin";

class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    // Modal question with Yes and No, the default as named; true for Yes.
    virtual bool askYesNo(const QString &prompt, bool yesByDefault) = 0;
    // Modal message with an OK button only; details, when not empty, behind the box's button
    // for them (the engine's own words, which the message itself leaves out).
    virtual void inform(const QString &message, const QString &details) = 0;
};

} // namespace tavrin
