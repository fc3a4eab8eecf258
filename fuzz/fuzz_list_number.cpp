// List numbers: ListNumberAt at every break position agrees with reading the span before the
// first "、", and the span reading agrees with an independent one built on strtod.

#include "fuzzcheck.h"
#include "textops/modstr.h"

#include <cmath>
#include <regex>
#include <string>

using namespace tavrin::modStr;

namespace {

// The number form by a regular expression and the C library's conversion, rounding to nearest
// with ties to even (the default mode). Exact while the digits fit in a double.
std::optional<int> Reference(QStringView span)
{
    std::string ascii;
    for (const QChar c : span) {
        if (c.unicode() > 127)
            return -1;
        ascii.push_back(char(c.unicode()));
    }
    static const std::regex form(R"([ \t\r\n]*([+-]?[0-9]+(\.[0-9]+)?)[ \t\r\n]*)");
    std::smatch match;
    if (!std::regex_match(ascii, match, form))
        return -1;
    const std::string number = match[1].str();
    if (number.size() > 15)
        return std::nullopt; // beyond what a double holds exactly
    const double rounded = std::nearbyint(std::strtod(number.c_str(), nullptr));
    if (rounded < -32768 || rounded > 32767)
        return -1;
    return int(rounded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = tavrin::fuzz::TextOf(data, size);

    if (text.size() <= 64) {
        const int number = ToListNumber(text);
        FUZZ_CHECK(number >= -32768 && number <= 32767);
        if (const std::optional<int> want = Reference(text))
            FUZZ_CHECK(number == *want);
    }

    for (qsizetype p = -1; p <= text.size() + 1; ++p) {
        const int number = ListNumberAt(text, p);
        if (p <= 0 || p > text.size()) {
            FUZZ_CHECK(number == -1);
            continue;
        }
        const qsizetype comma = text.indexOf(ListComma, p - 1) + 1; // 1-based, 0 when none
        const qsizetype d = comma - p;
        if (comma == 0 || d <= 0 || d >= 5)
            FUZZ_CHECK(number == -1);
        else
            FUZZ_CHECK(number == ToListNumber(text.sliced(p - 1, d)));
    }
    return 0;
}
