#pragma once
// The local date and time that new note keys are made from; tests set their own.

#include <QDateTime>

namespace tavrin {

class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace tavrin
