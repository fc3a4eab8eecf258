#include "journalformat.h"

#include <QList>
#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace tavrin::journal {

namespace {

const QByteArray Magic = QByteArrayLiteral("tavrin journal 1\n");
// The copies before the journal: the key and the text, each as a line "NAME ENCODING BYTES",
// those bytes and a line break; and before that, the key on a line, then the text to the end.
const QByteArray MagicCopy = QByteArrayLiteral("tavrin recovery 2\n");
const QByteArray MagicLineKey = QByteArrayLiteral("tavrin recovery 1\n");
const QByteArray Utf8 = QByteArrayLiteral("utf-8");
const QByteArray Utf16 = QByteArrayLiteral("utf-16le");

enum Type : char {
    Whole = 'W', // the key (its length first) and the whole text: only first
    Text = 'T', // the whole text again
    Change = 'C', // at, removed, then the inserted text
};
// A record's head: its payload's size, that size's complement (so that a damaged size is told
// from a record cut off) and its type; after the payload, the checksum over head and payload.
constexpr qsizetype HeadBytes = 4 + 4 + 1;
constexpr qsizetype Overhead = HeadBytes + 4;
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "UTF-16 is written as the memory holds it");

quint32 Checksum(QByteArrayView bytes)
{
    return quint32(::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.data()),
                           uInt(bytes.size())));
}

void AppendNumber(QByteArray &out, quint64 n)
{
    char bytes[8];
    qToLittleEndian(n, bytes);
    out.append(bytes, 8);
}

void AppendUtf16(QByteArray &out, QStringView s)
{
    out.append(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

QByteArray Record(Type type, const QByteArray &payload)
{
    QByteArray out;
    out.reserve(Overhead + payload.size());
    char head[8];
    qToLittleEndian(quint32(payload.size()), head);
    qToLittleEndian(~quint32(payload.size()), head + 4);
    out.append(head, 8);
    out.append(char(type));
    out += payload;
    char sum[4];
    qToLittleEndian(Checksum(out), sum);
    out.append(sum, 4);
    return out;
}

std::optional<QString> Utf16Of(QByteArrayView bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    QString s(bytes.size() / 2, Qt::Uninitialized);
    if (!bytes.isEmpty())
        std::memcpy(s.data(), bytes.data(), std::size_t(bytes.size()));
    return s;
}

// Strictly: invalid bytes are a damaged copy, never replacement characters; a leading byte-order
// mark is text.
std::optional<QString> Utf8Of(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless
                               | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool AllZero(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

std::optional<Replayed> ReadJournal(QByteArrayView data)
{
    Replayed out;
    qsizetype at = Magic.size();
    while (at < data.size()) {
        const QByteArrayView rest = data.sliced(at);
        // What a write cut off by the end of the process, or a file system that had not yet
        // put the last bytes (zeros), leaves: dropped, once a whole text came before it. So are
        // the zeros of the room reserved after the records, and a record cut off in it.
        const auto tail = [&]() -> std::optional<Replayed> {
            if (out.records == 0)
                return std::nullopt;
            const auto last = std::find_if(rest.rbegin(), rest.rend(), [](char c) { return c; });
            out.droppedTail = rest.rend() - last;
            return out;
        };
        if (rest.size() < HeadBytes)
            return tail();
        const quint32 size = qFromLittleEndian<quint32>(rest.data());
        if (size != ~qFromLittleEndian<quint32>(rest.data() + 4)) {
            // A head cut off, with nothing after it.
            if (AllZero(rest.sliced(HeadBytes)))
                return tail();
            return std::nullopt;
        }
        if (qsizetype(size) > rest.size() - Overhead)
            return tail();
        const qsizetype end = HeadBytes + qsizetype(size);
        if (qFromLittleEndian<quint32>(rest.data() + end) != Checksum(rest.first(end))) {
            // Damage in the middle refuses it all: what came after cannot be applied.
            if (AllZero(rest.sliced(end + 4)))
                return tail();
            return std::nullopt;
        }
        const char type = rest[HeadBytes - 1];
        const QByteArrayView payload = rest.sliced(HeadBytes, qsizetype(size));
        if (out.records == 0 ? type != Whole : type == Whole)
            return std::nullopt;
        if (type == Whole) {
            if (payload.size() < 8)
                return std::nullopt;
            const quint64 keyUnits = qFromLittleEndian<quint64>(payload.data());
            if (keyUnits > quint64(payload.size() - 8) / 2)
                return std::nullopt;
            std::optional<QString> key = Utf16Of(payload.sliced(8, qsizetype(keyUnits) * 2));
            std::optional<QString> text = Utf16Of(payload.sliced(8 + qsizetype(keyUnits) * 2));
            if (!key || !text)
                return std::nullopt;
            out.text = { std::move(*key), std::move(*text) };
        } else if (type == Text) {
            std::optional<QString> text = Utf16Of(payload);
            if (!text)
                return std::nullopt;
            out.text.text = std::move(*text);
        } else if (type == Change) {
            if (payload.size() < 16)
                return std::nullopt;
            const quint64 from = qFromLittleEndian<quint64>(payload.data());
            const quint64 removed = qFromLittleEndian<quint64>(payload.data() + 8);
            const quint64 length = quint64(out.text.text.size());
            std::optional<QString> inserted = Utf16Of(payload.sliced(16));
            if (from > length || removed > length - from || !inserted)
                return std::nullopt;
            out.text.text.replace(qsizetype(from), qsizetype(removed), *inserted);
        } else {
            return std::nullopt;
        }
        ++out.records;
        at += Overhead + qsizetype(size);
    }
    if (out.records == 0)
        return std::nullopt;
    return out;
}

class FieldReader
{
public:
    explicit FieldReader(QByteArrayView data)
        : m_rest(data)
    { }

    std::optional<QString> field(QByteArrayView name)
    {
        const qsizetype end = m_rest.indexOf('\n');
        if (end < 0)
            return std::nullopt;
        const QList<QByteArray> words = m_rest.first(end).toByteArray().split(' ');
        m_rest = m_rest.sliced(end + 1);
        if (words.size() != 3 || words[0] != name || (words[1] != Utf8 && words[1] != Utf16))
            return std::nullopt;
        // Digits only: no sign, no space, no overflow past what is there.
        bool ok = false;
        const qsizetype size = words[2].toLongLong(&ok);
        if (!ok || words[2].isEmpty() || words[2].front() < '0' || words[2].front() > '9'
            || size > m_rest.size() - 1 || m_rest[size] != '\n')
            return std::nullopt;
        const QByteArrayView bytes = m_rest.first(size);
        m_rest = m_rest.sliced(size + 1);
        return words[1] == Utf8 ? Utf8Of(bytes) : Utf16Of(bytes);
    }
    bool atEnd() const { return m_rest.isEmpty(); }

private:
    QByteArrayView m_rest;
};

std::optional<RecoveredText> ReadCopy(QByteArrayView data)
{
    if (data.startsWith(MagicCopy)) {
        FieldReader reader(data.sliced(MagicCopy.size()));
        std::optional<QString> key = reader.field("key");
        std::optional<QString> text = key ? reader.field("text") : std::nullopt;
        if (!text || !reader.atEnd())
            return std::nullopt;
        return RecoveredText { std::move(*key), std::move(*text) };
    }
    // Its key cannot hold a line break, and a cut is not seen, but invalid bytes are.
    if (data.startsWith(MagicLineKey)) {
        const QByteArrayView rest = data.sliced(MagicLineKey.size());
        const qsizetype keyEnd = rest.indexOf('\n');
        if (keyEnd < 0)
            return std::nullopt;
        std::optional<QString> key = Utf8Of(rest.first(keyEnd));
        std::optional<QString> text = Utf8Of(rest.sliced(keyEnd + 1));
        if (!key || !text)
            return std::nullopt;
        return RecoveredText { std::move(*key), std::move(*text) };
    }
    return std::nullopt;
}

} // namespace

QByteArray start(const RecoveredText &base)
{
    QByteArray payload;
    payload.reserve(8 + (base.key.size() + base.text.size()) * 2);
    AppendNumber(payload, quint64(base.key.size()));
    AppendUtf16(payload, base.key);
    AppendUtf16(payload, base.text);
    return Magic + Record(Whole, payload);
}

QByteArray wholeText(const QString &text)
{
    QByteArray payload;
    AppendUtf16(payload, text);
    return Record(Text, payload);
}

QByteArray change(qsizetype at, qsizetype removed, QStringView inserted)
{
    // Built in place: one is made at every key.
    const qsizetype size = 16 + inserted.size() * 2;
    QByteArray out(HeadBytes + size + 4, Qt::Uninitialized);
    char *p = out.data();
    qToLittleEndian(quint32(size), p);
    qToLittleEndian(~quint32(size), p + 4);
    p[8] = char(Change);
    qToLittleEndian(quint64(at), p + HeadBytes);
    qToLittleEndian(quint64(removed), p + HeadBytes + 8);
    if (!inserted.isEmpty())
        std::memcpy(p + HeadBytes + 16, inserted.utf16(), std::size_t(inserted.size()) * 2);
    qToLittleEndian(Checksum(QByteArrayView(out).first(HeadBytes + size)), p + HeadBytes + size);
    return out;
}

std::optional<Replayed> read(QByteArrayView data)
{
    if (data.startsWith(Magic))
        return ReadJournal(data);
    if (std::optional<RecoveredText> copy = ReadCopy(data))
        return Replayed { std::move(*copy), 1, 0 };
    return std::nullopt;
}

} // namespace tavrin::journal
