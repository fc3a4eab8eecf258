/*
 * Searches the folded text for the folded query and turns each hit back into positions of the
 * original text, through the map that foldText fills.
 */
#include "matchranges.h"

#include "findindex.h"
#include "foldtext.h"

#include <algorithm>

namespace tavrin {

TextRange sourceRange(QStringView text, const std::vector<qsizetype> &map, qsizetype at,
                      qsizetype units)
{
    const qsizetype from = map[size_t(at)];
    // A character that folds to several units is taken whole.
    const qsizetype lastFrom = map[size_t(at + units - 1)];
    // Needs an entry in map past the last folded unit to stop at. With map {0, 1, 1, 2}, at 1 and
    // one unit, k stops at 3 and the range is {1, 2}.
    qsizetype k = at + units;
    while (map[size_t(k)] == lastFrom)
        ++k;
    qsizetype to = lastFrom + 1;
    while (to < map[size_t(k)] && text[to] != u'\r' && text[to] != u'\n')
        ++to;
    return { from, to };
}

std::vector<TextRange> matchRanges(QStringView text, QStringView query)
{
    std::vector<TextRange> out;
    std::u16string wanted;
    foldText(query, wanted);
    std::erase(wanted, FindIndex::Separator);
    // An empty wanted would be found again at the same place forever, since the search advances by
    // its length.
    if (wanted.empty())
        return out;
    std::u16string folded;
    std::vector<qsizetype> map;
    foldText(text, folded, &map);
    const qsizetype m = qsizetype(wanted.size());
    for (size_t at = folded.find(wanted); at != std::u16string::npos;
         at = folded.find(wanted, at + size_t(m)))
        out.push_back(sourceRange(text, map, qsizetype(at), m));
    return out;
}

} // namespace tavrin
