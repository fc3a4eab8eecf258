#include "foldtext.h"

#include <QString>
#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tavrin {

namespace {

// Characters that fold to one unit without Qt's help: ASCII, the common ideographs, and the
// full-width forms of ASCII.
inline bool Quick(char16_t c, char16_t &folded)
{
    if (c < 0x80) {
        folded = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        return true;
    }
    if (c >= 0x4E00 && c <= 0x9FFF) {
        folded = c;
        return true;
    }
    if (c >= 0xFF01 && c <= 0xFF5E) {
        const char16_t ascii = char16_t(c - 0xFEE0);
        folded = (ascii >= u'A' && ascii <= u'Z') ? char16_t(ascii + 32) : ascii;
        return true;
    }
    // Ideographic punctuation that NFKC keeps as it is: 、。〃 and the brackets 〈 to 】.
    if (c >= 0x3001 && c <= 0x3011) {
        folded = c;
        return true;
    }
    return false;
}

// Whether a unit cannot be a combining mark, quickly for the common ones.
inline bool NoMark(char16_t c)
{
    char16_t ignored;
    if (c < 0x300 || Quick(c, ignored))
        return true;
    return !QChar::isHighSurrogate(c) && !QChar::isMark(char32_t(c));
}

inline bool LineEnd(char16_t c)
{
    return c == u'\r' || c == u'\n';
}

#ifdef __SSE2__
// Lanes of v within [lo, hi], as all ones.
inline __m128i InRange(__m128i v, char16_t lo, char16_t hi)
{
    const __m128i x = _mm_sub_epi16(v, _mm_set1_epi16(short(lo)));
    return _mm_cmpeq_epi16(_mm_subs_epu16(x, _mm_set1_epi16(short(hi - lo))), _mm_setzero_si128());
}

// The eight units at s folded, when each is one that Quick folds by itself (no line end); false
// when any is not.
inline bool QuickBlock(const char16_t *s, char16_t *out)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    const __m128i lineEnd = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'\r')),
                                         _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\n')));
    const __m128i ascii = _mm_andnot_si128(lineEnd, InRange(v, 0, 0x7F));
    const __m128i wide = InRange(v, 0xFF01, 0xFF5E);
    const __m128i quick
        = _mm_or_si128(_mm_or_si128(ascii, wide),
                       _mm_or_si128(InRange(v, 0x4E00, 0x9FFF), InRange(v, 0x3001, 0x3011)));
    if (_mm_movemask_epi8(quick) != 0xFFFF)
        return false;
    const __m128i narrow = _mm_sub_epi16(v, _mm_and_si128(wide, _mm_set1_epi16(short(0xFEE0))));
    const __m128i upper = InRange(narrow, u'A', u'Z');
    const __m128i folded = _mm_add_epi16(narrow, _mm_and_si128(upper, _mm_set1_epi16(32)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), folded);
    return true;
}
#endif

} // namespace

std::u16string foldSlowly(QStringView cluster)
{
    // NFKC_Casefold in the usual order: fold, then normalise again, since folding can undo it.
    const QString folded = cluster.toString()
                               .normalized(QString::NormalizationForm_KC)
                               .toCaseFolded()
                               .normalized(QString::NormalizationForm_KC);
    std::u16string out;
    out.reserve(size_t(folded.size()));
    for (QChar c : folded) {
        // Qt folds one character to one; the sharp s is the full folding's case that Latin text
        // meets ("STRASSE").
        if (c == u'\u00df')
            out += u"ss";
        else if (!LineEnd(c.unicode()))
            out.push_back(c.unicode());
    }
    return out;
}

void foldText(QStringView text, std::u16string &out, std::vector<qsizetype> *map)
{
    const qsizetype n = text.size();
    const char16_t *s = text.utf16();
    // Room for every unit folding to one, as the quick ones do; written through an index and cut
    // to size at the end.
    std::size_t w = out.size();
    out.resize(w + std::size_t(n));
    char16_t *o = out.data();
    if (map)
        map->reserve(map->size() + size_t(n) + 1);
    qsizetype i = 0;
    while (i < n) {
        char16_t folded;
#ifdef __SSE2__
        // Eight quick units at once, where the unit after them is no mark that would join the
        // last: most text is ideographs and ASCII.
        if (i + 8 <= n && (i + 8 == n || NoMark(s[i + 8])) && QuickBlock(s + i, o + w)) {
            if (map)
                for (qsizetype k = 0; k < 8; ++k)
                    map->push_back(i + k);
            i += 8;
            w += 8;
            continue;
        }
#endif
        if (LineEnd(s[i])) {
            ++i;
            continue;
        }
        // A quick character followed by a combining mark must go the slow way with it.
        if (Quick(s[i], folded) && (i + 1 == n || NoMark(s[i + 1]))) {
            o[w++] = folded;
            if (map)
                map->push_back(i);
            ++i;
            continue;
        }
        // One character (both halves of a pair) and the marks after it.
        qsizetype end = i + 1;
        if (QChar::isHighSurrogate(s[i]) && end < n && QChar::isLowSurrogate(s[end]))
            ++end;
        while (end < n) {
            char32_t c = s[end];
            qsizetype len = 1;
            if (QChar::isHighSurrogate(s[end]) && end + 1 < n
                && QChar::isLowSurrogate(s[end + 1])) {
                c = QChar::surrogateToUcs4(s[end], s[end + 1]);
                len = 2;
            }
            if (!QChar::isMark(c))
                break;
            end += len;
        }
        const std::u16string part = foldSlowly(text.mid(i, end - i));
        // A ligature or a sharp s folds to more units than it had: room for them and the rest.
        if (const std::size_t need = w + part.size() + std::size_t(n - end); need > out.size()) {
            out.resize(need);
            o = out.data();
        }
        std::copy(part.begin(), part.end(), o + w);
        w += part.size();
        if (map)
            map->insert(map->end(), part.size(), i);
        i = end;
    }
    out.resize(w);
    if (map)
        map->push_back(n);
}

} // namespace tavrin
