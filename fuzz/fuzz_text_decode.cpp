// Reading a file's first lines and the row the import makes of them: at most five lines, none
// holding a CR or LF or half a surrogate pair; reading only the beginning gives the same lines as
// decoding everything; the UTF-8 check agrees with Qt's decoder; the stored text is the longest
// beginning whose quoted form fits.
//
// The first input byte picks a read cap, so that lines cut by the cap are reached too.

#include "fuzzcheck.h"
#include "store/folderimport.h"
#include "store/quoting.h"
#include "store/textdecode.h"

#include <QBuffer>
#include <QStringDecoder>

using namespace tavrin;

namespace {

void CheckLines(const QStringList &lines)
{
    FUZZ_CHECK(lines.size() <= 5);
    for (const QString &line : lines) {
        FUZZ_CHECK(!line.contains(QChar(13)) && !line.contains(QChar(10)));
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i].isHighSurrogate()) {
                FUZZ_CHECK(i + 1 < line.size() && line[i + 1].isLowSurrogate());
                ++i;
            } else {
                FUZZ_CHECK(!line[i].isLowSurrogate());
            }
        }
    }
}

// A buffer never fails to read.
LeadingLines Read(QByteArray bytes, qint64 maxBytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    Result<LeadingLines> read = readLeadingLines(buffer, 5, maxBytes);
    FUZZ_CHECK(read.ok());
    return std::move(*read);
}

void CheckRow(const QString &joined)
{
    const modData::ImportRow row = modData::importRowFor(joined);
    FUZZ_CHECK(row.title == joined); // the joined lines hold no CR
    const QString quoted = Quoted(row.text);
    FUZZ_CHECK(quoted.size() <= modData::MaxQuotedText);
    FUZZ_CHECK(joined.startsWith(row.text));
    if (row.text.size() < joined.size()) {
        // One more character, or the whole pair when it starts one, would not fit.
        const qsizetype at = row.text.size();
        const bool pair = joined[at].isHighSurrogate() && at + 1 < joined.size()
            && joined[at + 1].isLowSurrogate();
        const qsizetype width = joined[at] == u'\'' ? 2 : pair ? 2 : 1;
        FUZZ_CHECK(quoted.size() + width > modData::MaxQuotedText);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qint64 smallCap = 4 + data[0];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const LeadingLines whole = Read(bytes, MaxLeadingBytes);
    FUZZ_CHECK(!whole.cut);
    CheckLines(whole.lines);
    if (whole.lines.size() < 5)
        FUZZ_CHECK(whole.bytesRead == bytes.size());

    qsizetype mark = 0;
    const TextEncoding byMark = encodingByMark(bytes, &mark);
    FUZZ_CHECK(whole.hadMark == (mark > 0));
    if (mark > 0)
        FUZZ_CHECK(whole.encoding == byMark);
    const QByteArrayView body = QByteArrayView(bytes).sliced(mark);
    FUZZ_CHECK(splitLines(decodeText(body, whole.encoding, false), 5) == whole.lines);

    const bool valid = isValidUtf8(body, false);
    // Qt's own UTF-8 decoder turns exactly the invalid bytes into U+FFFD (and keeps a U+FEFF).
    QStringDecoder utf8(QStringConverter::Utf8,
                        QStringConverter::Flag::Stateless
                            | QStringConverter::Flag::ConvertInitialBom);
    FUZZ_CHECK(valid == (QString(utf8.decode(body)).toUtf8() == body));
    if (valid && mark == 0)
        FUZZ_CHECK(whole.encoding == TextEncoding::Utf8);

    const LeadingLines capped = Read(bytes, smallCap);
    CheckLines(capped.lines);
    FUZZ_CHECK(capped.bytesRead <= smallCap);
    if (!capped.cut) // the same bytes decided it
        FUZZ_CHECK(capped.encoding == whole.encoding && capped.lines == whole.lines);

    CheckRow(whole.lines.join(QString()));
    return 0;
}
