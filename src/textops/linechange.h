#pragma once
// What changed between two versions of a text, in lines: those of the newer text not in the older
// (added) and those of the older not in the newer (removed), each line matched once, so a line
// moved elsewhere counts as neither. Line ends are CR LF, CR or LF alike.

#include <QStringView>

namespace tavrin {

struct LineChange
{
    qsizetype added = 0;
    qsizetype removed = 0;
    bool operator==(const LineChange &) const = default;
};

LineChange lineChange(QStringView older, QStringView newer);

} // namespace tavrin
