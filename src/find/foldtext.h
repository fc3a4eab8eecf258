#pragma once
// The folding that find compares texts in: Unicode NFKC with case folding, line ends removed, so
// that "ＡＢ", "ab" and "A\r\nb" all read "ab". Chinese text folds to itself.

#include <QStringView>
#include <string>
#include <vector>

namespace tavrin {

// Appends the folded form of text to out. When map is given, it gets, for every unit appended,
// the position in text of the character it came from, and one more entry: text's size.
void foldText(QStringView text, std::u16string &out, std::vector<qsizetype> *map = nullptr);

// The folding of one character (with the marks that follow it) the slow way, through Qt's
// normalisation; foldText agrees with it everywhere and takes short cuts for common text.
std::u16string foldSlowly(QStringView cluster);

} // namespace tavrin
