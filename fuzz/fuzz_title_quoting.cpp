// The title rule and the quoted form: the title is a prefix cut just before the first CR, and the
// quoted form unquotes to the input; the title of a quoted text never splits a doubled pair.

#include "fuzzcheck.h"
#include "store/quoting.h"
#include "store/title.h"
#include "textops/modstr.h"

using tavrin::modStr::FirstLineOf;

namespace {

constexpr QChar CR = QChar(13);

void CheckTitle(const QString &text)
{
    const QString title = FirstLineOf(text);
    FUZZ_CHECK(text.startsWith(title));
    const qsizetype firstCr = text.indexOf(CR);
    if (title.size() < text.size()) {
        FUZZ_CHECK(!title.contains(CR));
        FUZZ_CHECK(title.size() >= 2);
        FUZZ_CHECK(text[title.size()] == CR);
    } else {
        FUZZ_CHECK(firstCr < 2); // none, or at position 1 or 2
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = tavrin::fuzz::TextOf(data, size);
    CheckTitle(text);
    FUZZ_CHECK(tavrin::NoteTitle(text) == FirstLineOf(text));

    const QString quoted = tavrin::Quoted(text);
    FUZZ_CHECK(tavrin::Unquoted(quoted) == text);
    FUZZ_CHECK(quoted.size() == text.size() + text.count(u'\''));
    CheckTitle(quoted);
    // The stored title is taken from the quoted text; it must still be whole pairs.
    const QString quotedTitle = FirstLineOf(quoted);
    FUZZ_CHECK(tavrin::Quoted(tavrin::Unquoted(quotedTitle)) == quotedTitle);
    // The store's shortcut gives the same title without building the quoted text.
    FUZZ_CHECK(tavrin::storedTitle(text) == tavrin::Unquoted(quotedTitle));
    return 0;
}
