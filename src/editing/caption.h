#pragma once
// Where the main window's caption goes.

#include <QString>

namespace tavrin {

class Caption
{
public:
    virtual ~Caption() = default;
    virtual void setCaption(const QString &caption) = 0;
};

} // namespace tavrin
