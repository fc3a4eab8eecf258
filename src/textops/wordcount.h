#pragma once
// 字数, the count a Chinese writer expects of a text: each CJK character (Han, kana, Hangul,
// bopomofo) counts one; each run of letters and digits of other scripts (with their combining
// marks) counts one word; each other visible character — punctuation of either width, symbols,
// emoji — counts one; white space, line ends and invisible format characters count nothing. So
// "Qt 6 很快。" counts 5: "Qt", "6", "很", "快" and "。".
//
// The count adds up over pieces of a text: a text cut anywhere except inside a surrogate pair
// counts as its pieces do, less one wherever a cut falls inside a word (wordAcross). An editor
// keeps a count per paragraph and adds them.

#include <QString>
#include <QStringView>

namespace tavrin::wordCount {

enum class Kind {
    Nothing, // white space, line ends, format characters
    Counted, // a CJK character, a punctuation mark or a symbol: one each
    Word, // a letter, digit or mark: a run of them counts one
};

Kind kindOf(char32_t c);

// The text's count.
qint64 count(QStringView text);

// The code point that ends text, or 0 when it is empty.
char32_t lastCodePoint(QStringView text);
char32_t firstCodePoint(QStringView text);

// Whether text ending in `before` and text starting with `after`, put side by side, join in one
// word: their counts then add up to one more than the whole's.
inline bool wordAcross(char32_t before, char32_t after)
{
    return before && after && kindOf(before) == Kind::Word && kindOf(after) == Kind::Word;
}

} // namespace tavrin::wordCount
