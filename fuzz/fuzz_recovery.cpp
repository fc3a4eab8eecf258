// Reading the recovery file: any bytes either read back or are refused, never a crash. What reads
// back is a text that a journal of it alone gives again; a last record left out was a cut one
// (the bytes without it read the same); and dropping the last bytes never gives any text but one
// the journal held at a whole record's end.
//
// An input whose first byte is odd is also read as edits: a journal is made of them, and it must
// replay to the text the same edits make directly, and cut anywhere, to one of their steps.

#include "fuzzcheck.h"
#include "session/journalformat.h"

#include <algorithm>
#include <vector>

using namespace tavrin;

namespace {

void CheckRaw(QByteArrayView bytes)
{
    const std::optional<journal::Replayed> read = journal::read(bytes);
    if (!read)
        return;
    const std::optional<journal::Replayed> again = journal::read(journal::start(read->text));
    FUZZ_CHECK(again && again->text == read->text && again->records == 1
               && again->droppedTail == 0);
    if (read->droppedTail > 0) {
        // The cut record lies before the zeros of the room reserved after the records.
        const auto zeros
            = std::find_if(bytes.rbegin(), bytes.rend(), [](char c) { return c; }) - bytes.rbegin();
        const std::optional<journal::Replayed> whole
            = journal::read(bytes.first(bytes.size() - zeros - read->droppedTail));
        FUZZ_CHECK(whole && whole->text == read->text && whole->droppedTail == 0);
    }
}

// Edits from the bytes: each takes three, a position, a length and what to insert.
void CheckEdits(const std::uint8_t *data, std::size_t size)
{
    QString text = u"base\r\n"_qs;
    QByteArray bytes = journal::start({ u"key"_qs, text });
    std::vector<qsizetype> ends { bytes.size() };
    std::vector<QString> states { text };
    const QString pieces[]
        = { u"a"_qs,           u"\r\n"_qs,   u"\U0001F600"_qs, QString(QChar(0xD800)),
            QString(QChar(0)), u"\uFEFF"_qs, QString() };
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
        const qsizetype at = data[i] % (text.size() + 1);
        const qsizetype removed = data[i + 1] % (text.size() - at + 1);
        const QString &inserted = pieces[data[i + 2] % std::size(pieces)];
        if (data[i + 2] >= 250) {
            text = inserted;
            bytes += journal::wholeText(text);
        } else {
            text.replace(at, removed, inserted);
            bytes += journal::change(at, removed, inserted);
        }
        ends.push_back(bytes.size());
        states.push_back(text);
    }
    const std::optional<journal::Replayed> read = journal::read(bytes);
    FUZZ_CHECK(read && read->text.text == text && read->droppedTail == 0);
    FUZZ_CHECK(read->records == qsizetype(states.size()));
    for (qsizetype cut = 0; cut < bytes.size(); cut += 1 + cut / 8) {
        const std::optional<journal::Replayed> part = journal::read(bytes.first(cut));
        const auto whole = std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin();
        if (whole == 0)
            FUZZ_CHECK(!part);
        else
            FUZZ_CHECK(part && part->text.text == states[std::size_t(whole - 1)]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    CheckRaw(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (size > 0 && data[0] % 2 == 1)
        CheckEdits(data + 1, size - 1);
    return 0;
}
