#pragma once
// The message boxes as real ones on the screen: no icon, the title "Tavrin".

#include "messageboxes.h"

namespace tavrin {

class ScreenMessageBoxes final : public MessageBoxes
{
public:
    bool askYesNo(const QString &prompt, bool yesByDefault) override;
    void inform(const QString &message, const QString &details) override;
};

} // namespace tavrin
