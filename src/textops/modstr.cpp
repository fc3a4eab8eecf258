#include "modstr.h"

#include <cstdint>
#include <limits>

namespace tavrin::modStr {

namespace {

constexpr QChar CR = QChar(13);
constexpr QChar LF = QChar(10);

// The farthest a "、" may stand from the break position and still end a list number.
constexpr qsizetype MaxMarkerDistance = 4;

// 1-based access; positions outside the text read as no character at all.
QChar charAt(QStringView text, qsizetype pos)
{
    return pos >= 1 && pos <= text.size() ? text[pos - 1] : QChar();
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == CR || c == LF;
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

QString FirstLineOf(const QString &text)
{
    const qsizetype p = text.indexOf(CR) + 1; // 0 when there is none
    return p >= 3 ? text.left(p - 1) : text;
}

qsizetype LineStartPos(QStringView text, qsizetype pos)
{
    // Past the end there is nothing that could be a CR.
    for (qsizetype n = qMin(pos, text.size() + 1); n >= 2; --n) {
        if (charAt(text, n - 1) == CR)
            return n;
    }
    return 0;
}

qsizetype PrevLineStartPos(QStringView text, qsizetype pos)
{
    return LineStartPos(text, pos - 1);
}

int ToListNumber(QStringView span)
{
    qsizetype i = 0;
    qsizetype end = span.size();
    while (i < end && isBlank(span[i]))
        ++i;
    while (end > i && isBlank(span[end - 1]))
        --end;

    bool negative = false;
    if (i < end && (span[i] == u'+' || span[i] == u'-')) {
        negative = span[i] == u'-';
        ++i;
    }

    // Stops counting once it is out of range; the digits are still checked.
    constexpr std::int64_t Limit = std::int64_t(std::numeric_limits<std::int16_t>::max()) + 2;
    std::int64_t whole = 0;
    const qsizetype firstDigit = i;
    for (; i < end && isDigit(span[i]); ++i)
        whole = qMin(Limit, whole * 10 + (span[i].unicode() - u'0'));
    if (i == firstDigit)
        return -1;

    if (i < end && span[i] == u'.') {
        ++i;
        const qsizetype firstFraction = i;
        bool pastHalf = false;
        int firstFractionDigit = 0;
        for (; i < end && isDigit(span[i]); ++i) {
            if (i == firstFraction)
                firstFractionDigit = span[i].unicode() - u'0';
            else if (span[i] != u'0')
                pastHalf = true;
        }
        if (i == firstFraction)
            return -1;
        const bool up
            = firstFractionDigit > 5 || (firstFractionDigit == 5 && (pastHalf || whole % 2));
        if (up)
            whole = qMin(Limit, whole + 1);
    }
    if (i != end)
        return -1;

    const std::int64_t value = negative ? -whole : whole;
    if (value < std::numeric_limits<std::int16_t>::min()
        || value > std::numeric_limits<std::int16_t>::max())
        return -1;
    return int(value);
}

int ListNumberAt(QStringView text, qsizetype p)
{
    if (p <= 0 || p > text.size())
        return -1;
    // The first "、" at or after p; one farther away than the limit ends no number either.
    const qsizetype last = qMin(text.size(), p + MaxMarkerDistance);
    for (qsizetype c = p; c <= last; ++c) {
        if (text[c - 1] == ListComma) {
            const qsizetype d = c - p;
            return d == 0 ? -1 : ToListNumber(text.sliced(p - 1, d));
        }
    }
    return -1;
}

std::optional<Edit> enterEdit(QStringView text, qsizetype caret)
{
    const qsizetype s = caret;
    if (s < 2 || s > text.size())
        return std::nullopt;
    if (charAt(text, s - 1) != CR)
        return std::nullopt;
    const qsizetype q = PrevLineStartPos(text, s);
    if (q <= 0)
        return std::nullopt; // a note's first line is never continued
    const int a = ListNumberAt(text, q);
    if (a <= 0)
        return std::nullopt;
    const qsizetype p = LineStartPos(text, s);
    QString marker = QString::number(a + 1);
    marker.append(ListComma);
    const qsizetype newCaret = p + marker.size();
    return Edit { p, std::move(marker), newCaret };
}

std::optional<Edit> listCommandEdit(QStringView text, qsizetype caret)
{
    const qsizetype s = caret;
    if (s < 0 || s > text.size())
        return std::nullopt;
    const qsizetype p = LineStartPos(text, s);
    if (ListNumberAt(text, p) != -1)
        return std::nullopt;
    QString marker = QString(QChar(u'1'));
    marker.append(ListComma);
    return Edit { p, std::move(marker), s + 2 };
}

} // namespace tavrin::modStr
