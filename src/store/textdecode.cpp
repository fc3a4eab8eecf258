#include "textdecode.h"

#include <QFileDevice>

#include <QIODevice>
#include <QStringDecoder>

#include <optional>

namespace tavrin {

namespace {

constexpr char16_t CR = 13;
constexpr char16_t LF = 10;
constexpr qint64 ChunkSize = 64 * 1024;

void ReplaceLoneSurrogates(QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        text[i] = QChar::ReplacementCharacter;
    }
}

// Finds line ends in the raw bytes, one code unit at a time. In every encoding read here a unit
// equal to CR or LF is that character, never part of another one.
class LineEndScan
{
public:
    LineEndScan(int unitSize, bool bigEndian)
        : m_unitSize(unitSize)
        , m_bigEndian(bigEndian)
    { }

    // Goes on from where the last call stopped; returns the offset just past the line end that
    // makes `want` of them, or -1 when bytes hold fewer.
    qsizetype scan(QByteArrayView bytes, qsizetype want)
    {
        while (m_pos + m_unitSize <= bytes.size()) {
            const char16_t u = unitAt(bytes, m_pos);
            m_pos += m_unitSize;
            if (u == LF && m_afterCR) {
                m_afterCR = false;
                continue;
            }
            m_afterCR = u == CR;
            if ((u == CR || u == LF) && ++m_ends == want)
                return m_pos;
        }
        return -1;
    }

    void startAt(qsizetype pos) { m_pos = pos; }

private:
    char16_t unitAt(QByteArrayView b, qsizetype i) const
    {
        if (m_unitSize == 1)
            return uchar(b[i]);
        const auto first = uchar(b[i]);
        const auto second = uchar(b[i + 1]);
        return m_bigEndian ? char16_t(first << 8 | second) : char16_t(second << 8 | first);
    }

    int m_unitSize;
    bool m_bigEndian;
    qsizetype m_pos = 0;
    qsizetype m_ends = 0;
    bool m_afterCR = false;
};

} // namespace

TextEncoding encodingByMark(QByteArrayView bytes, qsizetype *bomLength)
{
    auto found = [&](TextEncoding e, qsizetype length) {
        if (bomLength)
            *bomLength = length;
        return e;
    };
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return found(TextEncoding::Utf8, 3);
    if (bytes.startsWith("\xFF\xFE"))
        return found(TextEncoding::Utf16LE, 2);
    if (bytes.startsWith("\xFE\xFF"))
        return found(TextEncoding::Utf16BE, 2);
    return found(TextEncoding::Utf8, 0);
}

bool isValidUtf8(QByteArrayView bytes, bool cutAtEnd)
{
    if (bytes.isValidUtf8())
        return true;
    if (!cutAtEnd)
        return false;
    // Cut by a read limit: the last sequence may lack its last bytes. It is whole but for them
    // when some trail bytes would make it valid; every trail byte but the second takes any of
    // 80..BF, and the second one of 80, 90 or A0 whatever the lead.
    qsizetype lead = bytes.size() - 1;
    while (lead > 0 && lead > bytes.size() - 4 && (uchar(bytes[lead]) & 0xC0) == 0x80)
        --lead;
    const auto b = uchar(bytes[lead]);
    const qsizetype length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (bytes.size() - lead >= length || !bytes.first(lead).isValidUtf8())
        return false;
    for (const char trail : { '\x80', '\x90', '\xA0' }) {
        QByteArray whole = bytes.sliced(lead).toByteArray();
        whole.append(length - whole.size(), trail);
        if (QByteArrayView(whole).isValidUtf8())
            return true;
    }
    return false;
}

QString decodeText(QByteArrayView bytes, TextEncoding encoding, bool cutAtEnd)
{
    // The mark is gone already: a U+FEFF that follows is text.
    const QStringConverter::Flags flags = cutAtEnd
        ? QStringConverter::Flags(QStringConverter::Flag::ConvertInitialBom)
        : QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless;

    if (encoding == TextEncoding::Gb18030) {
        QStringDecoder decoder("GB18030", QStringConverter::Flag::ConvertInitialBom);
        if (decoder.isValid()) {
            QString text = decoder.decode(bytes);
            // The converter keeps an incomplete sequence at the end to itself even when told to
            // be stateless; a line feed after it brings it out as U+FFFD.
            if (!cutAtEnd) {
                text += decoder.decode(QByteArrayView("\n"));
                text.chop(1);
            }
            return text;
        }
        // Without a GB18030 converter the bytes are still read, the bad ones as U+FFFD.
        encoding = TextEncoding::Utf8;
    }

    if (encoding == TextEncoding::Utf8) {
        QStringDecoder decoder(QStringConverter::Utf8, flags);
        return decoder.decode(bytes);
    }

    QStringDecoder decoder(encoding == TextEncoding::Utf16LE ? QStringConverter::Utf16LE
                                                             : QStringConverter::Utf16BE,
                           flags);
    QString text = decoder.decode(bytes);
    if (cutAtEnd && !text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1); // its low half lies beyond the cut
    ReplaceLoneSurrogates(text);
    return text;
}

QStringList splitLines(QStringView text, qsizetype maxLines)
{
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n && lines.size() < maxLines) {
        qsizetype i = start;
        while (i < n && text[i] != CR && text[i] != LF)
            ++i;
        lines.append(text.sliced(start, i - start).toString());
        if (i + 1 < n && text[i] == CR && text[i + 1] == LF)
            i += 2;
        else if (i < n)
            ++i;
        start = i;
    }
    return lines;
}

Result<LeadingLines> readLeadingLines(QIODevice &device, qsizetype maxLines, qint64 maxBytes)
{
    LeadingLines result;
    if (maxLines <= 0)
        return result;
    // Room for the longest mark, and whole UTF-16 units.
    maxBytes = qMax<qint64>(4, maxBytes & ~qint64(1));

    QByteArray raw;
    bool atEnd = false;
    qsizetype markLength = -1; // not yet decided
    std::optional<LineEndScan> scan;
    qsizetype linesEnd = -1;

    while (raw.size() < maxBytes) {
        const qint64 want = qMin(ChunkSize, maxBytes - raw.size());
        const qsizetype old = raw.size();
        raw.resize(old + want);
        const qint64 got = device.read(raw.data() + old, want);
        if (got < 0) {
            const auto *file = qobject_cast<const QFileDevice *>(&device);
            return Error(Error::Kind::FileUnreadable, file ? file->fileName() : QString(),
                         device.errorString());
        }
        raw.resize(old + got);
        if (got == 0) {
            atEnd = true;
            break;
        }
        if (markLength < 0 && raw.size() >= 3) {
            result.encoding = encodingByMark(raw, &markLength);
            const bool wide = result.encoding != TextEncoding::Utf8;
            scan.emplace(wide ? 2 : 1, result.encoding == TextEncoding::Utf16BE);
            scan->startAt(markLength);
        }
        if (scan && (linesEnd = scan->scan(raw, maxLines)) >= 0)
            break;
    }
    if (markLength < 0) // fewer than three bytes in all
        result.encoding = encodingByMark(raw, &markLength);
    result.hadMark = markLength > 0;
    result.bytesRead = raw.size();
    result.cut = linesEnd < 0 && !atEnd && !device.atEnd();

    const QByteArrayView body = QByteArrayView(raw).sliced(
        markLength, (linesEnd < 0 ? raw.size() : linesEnd) - markLength);
    if (!result.hadMark && !isValidUtf8(body, result.cut))
        result.encoding = TextEncoding::Gb18030;
    result.lines = splitLines(decodeText(body, result.encoding, result.cut), maxLines);
    return result;
}

} // namespace tavrin
