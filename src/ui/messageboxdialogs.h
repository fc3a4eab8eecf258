#pragma once
// The core's message boxes as real ones: no icon, the title "Tavrin", Yes the default.

#include "editing/dialogs.h"

namespace tavrin {

class MessageBoxDialogs final : public Dialogs
{
public:
    bool askYesNo(const QString &prompt) override;
    void inform(const QString &message) override;
};

} // namespace tavrin
