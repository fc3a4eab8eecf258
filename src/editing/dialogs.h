#pragma once
// The message boxes the core asks for: no icon, the title "Tavrin". The window shows real ones;
// tests answer them.

#include <QString>

namespace tavrin {

inline constexpr auto AppTitle = u"Tavrin";

class Dialogs
{
public:
    virtual ~Dialogs() = default;
    // Modal question with Yes and No, Yes the default; true for Yes.
    virtual bool askYesNo(const QString &prompt) = 0;
    // Modal message with an OK button only.
    virtual void inform(const QString &message) = 0;
};

} // namespace tavrin
