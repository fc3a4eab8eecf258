#pragma once
// Outcome of a store operation: success, or the reason the engine gave.

#include <QString>

namespace tavrin {

struct Status
{
    bool ok = true;
    QString message;

    static Status success() { return {}; }
    static Status failure(QString why) { return { false, std::move(why) }; }
    explicit operator bool() const { return ok; }
};

} // namespace tavrin
