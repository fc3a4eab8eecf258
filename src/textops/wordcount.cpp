/*
 * Counts a text in one pass by sorting each code point into one of three kinds. kindOf settles
 * ASCII first, then the CJK ranges, then the rest by Unicode category; count turns the kinds into
 * a number with a single flag, whether the previous code point was part of a word. The two
 * functions at the end give the code points at a text's edges, from which a caller adding up
 * pieces can tell whether a cut fell inside a word. Nothing is kept between calls.
 */
#include "wordcount.h"

#include <QChar>

namespace tavrin::wordCount {

namespace {

bool IsCjk(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) // unified ideographs
        || (c >= 0x3400 && c <= 0x4DBF) // extension A
        || (c >= 0x3040 && c <= 0x30FF) // hiragana, katakana
        || (c >= 0x3100 && c <= 0x312F) || (c >= 0x31A0 && c <= 0x31FF) // bopomofo, kana ext.
        || (c >= 0xAC00 && c <= 0xD7AF) // Hangul syllables
        || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) // Hangul jamo
        || (c >= 0xF900 && c <= 0xFAFF) // compatibility ideographs
        || (c >= 0x20000 && c <= 0x3FFFF) // extensions B onwards
        || c == 0x3005 || c == 0x3007; // 々 and 〇 stand for characters
}

} // namespace

Kind kindOf(char32_t c)
{
    // The common cases first, without Unicode's tables.
    if (c < 0x80) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            return Kind::Word;
        return c <= 0x20 || c == 0x7F ? Kind::Nothing : Kind::Counted;
    }
    // This has to come before the categories: Han characters are Letter_Other there, so 很快 would
    // count as one word instead of two characters.
    if (IsCjk(c))
        return Kind::Counted;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    // Marks belong to the word, so an e followed by a combining accent does not break it.
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return Kind::Word;
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
        return Kind::Nothing;
    // What is left is punctuation and symbols, most emoji among them.
    default:
        return Kind::Counted;
    }
}

qint64 count(QStringView text)
{
    qint64 n = 0;
    bool inWord = false;
    const QChar *p = text.data();
    const QChar *end = p + text.size();
    while (p < end) {
        char32_t c = p->unicode();
        ++p;
        // p already stands on the next unit here. A surrogate without its partner keeps its own
        // value, which kindOf puts under Nothing.
        if (QChar::isHighSurrogate(c) && p < end && p->isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), p->unicode());
            ++p;
        }
        switch (kindOf(c)) {
        case Kind::Word:
            // Only a word's first code point adds one. In "Qt 6", Q adds one, t none, the space
            // ends the word and 6 adds one: 2.
            n += inWord ? 0 : 1;
            inWord = true;
            break;
        case Kind::Counted:
            ++n;
            inWord = false;
            break;
        case Kind::Nothing:
            inWord = false;
            break;
        }
    }
    return n;
}

// An unpaired surrogate at the edge is returned as it is; the same holds for firstCodePoint.
char32_t lastCodePoint(QStringView text)
{
    if (text.isEmpty())
        return 0;
    const QChar last = text.back();
    if (last.isLowSurrogate() && text.size() >= 2 && text[text.size() - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[text.size() - 2], last);
    return last.unicode();
}

char32_t firstCodePoint(QStringView text)
{
    if (text.isEmpty())
        return 0;
    const QChar first = text.front();
    if (first.isHighSurrogate() && text.size() >= 2 && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(first, text[1]);
    return first.unicode();
}

} // namespace tavrin::wordCount
