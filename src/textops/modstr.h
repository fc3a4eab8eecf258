#pragma once
// modStr: pure text functions — the title rule, line positions and list numbers of the
// numbered-list helper, and the two list edits. Positions are 1-based; a caret counts the
// characters before it.

#include <QString>
#include <QStringView>
#include <optional>

namespace tavrin::modStr {

inline constexpr QChar ListComma = QChar(0x3001); // 、

// The text before the first CR when that CR stands at position 3 or later, else the whole text.
QString FirstLineOf(const QString &text);

// Position just after the CR that ends the line before pos (normally the LF), 0 on the first line
// and when pos < 2.
qsizetype LineStartPos(QStringView text, qsizetype pos);
// LineStartPos at pos - 1: with the caret right after an Enter, the line above the new one.
qsizetype PrevLineStartPos(QStringView text, qsizetype pos);

// The list number at the start of the line whose break position is p, or -1.
int ListNumberAt(QStringView text, qsizetype p);
// A span read as a list number: optional sign, digits, optional '.' and digits, with space, tab,
// CR and LF around it; a fraction rounds half to even. -1 when it is not such a number or does not
// fit in 16 bits.
int ToListNumber(QStringView span);

// An edit that inserts `insert` after the first `pos` characters, then puts the caret at `caret`.
struct Edit
{
    qsizetype pos = 0;
    QString insert;
    qsizetype caret = 0;
    friend bool operator==(const Edit &, const Edit &) = default;
};

// Enter's key-up with the caret at `caret`: the next list marker for the new line, if any.
std::optional<Edit> enterEdit(QStringView text, qsizetype caret);
// The list command: "1、" at the start of the caret's line unless it already carries a number.
std::optional<Edit> listCommandEdit(QStringView text, qsizetype caret);

} // namespace tavrin::modStr
