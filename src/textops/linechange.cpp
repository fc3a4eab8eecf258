#include "linechange.h"

#include <QHash>

namespace tavrin {

namespace {

template<typename Each> void EachLine(QStringView text, Each each)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            each(text.sliced(start, i - start));
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    // The last line, unless the text ends with a line end or is empty.
    if (start < text.size())
        each(text.sliced(start));
}

} // namespace

LineChange lineChange(QStringView older, QStringView newer)
{
    // How many times each of the older text's lines is still unmatched.
    QHash<QStringView, qsizetype> unmatched;
    qsizetype olderLines = 0;
    EachLine(older, [&](QStringView line) {
        ++unmatched[line];
        ++olderLines;
    });
    LineChange change;
    qsizetype matched = 0;
    EachLine(newer, [&](QStringView line) {
        const auto it = unmatched.find(line);
        if (it != unmatched.end() && *it > 0) {
            --*it;
            ++matched;
        } else {
            ++change.added;
        }
    });
    change.removed = olderLines - matched;
    return change;
}

} // namespace tavrin
