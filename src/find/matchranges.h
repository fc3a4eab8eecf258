#pragma once
// Where find's matches lie in a text: the query folded as find folds it (width, case, line ends),
// every place it occurs, as ranges of the text's own positions.

#include <QStringView>
#include <string>
#include <vector>

namespace tavrin {

struct TextRange
{
    qsizetype from = 0;
    qsizetype to = 0;
    bool operator==(const TextRange &) const = default;
};

// The range of text that the folded units [at, at + units) came from: from the first character
// they touch to the end of the last one, without a line end after it. map is foldText's.
TextRange sourceRange(QStringView text, const std::vector<qsizetype> &map, qsizetype at,
                      qsizetype units);

// Every match of query in text, in order and not overlapping; none for a query that folds to
// nothing.
std::vector<TextRange> matchRanges(QStringView text, QStringView query);

} // namespace tavrin
