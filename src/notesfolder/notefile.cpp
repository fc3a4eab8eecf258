#include "notefile.h"

#include "store/textdecode.h"

#include <QtEndian>

#include <cstring>

namespace tavrin::notesFolder {

namespace {

// XXH64 (seed 0): fast enough that every note's text can be hashed at each start.
constexpr quint64 P1 = 0x9E3779B185EBCA87u;
constexpr quint64 P2 = 0xC2B2AE3D27D4EB4Fu;
constexpr quint64 P3 = 0x165667B19E3779F9u;
constexpr quint64 P4 = 0x85EBCA77C2B2AE63u;
constexpr quint64 P5 = 0x27D4EB2F165667C5u;

quint64 Rotl(quint64 x, int r)
{
    return (x << r) | (x >> (64 - r));
}

quint64 Read64(const uchar *p)
{
    quint64 v;
    std::memcpy(&v, p, 8);
    return qFromLittleEndian(v);
}

quint32 Read32(const uchar *p)
{
    quint32 v;
    std::memcpy(&v, p, 4);
    return qFromLittleEndian(v);
}

quint64 Round(quint64 acc, quint64 input)
{
    return Rotl(acc + input * P2, 31) * P1;
}

quint64 Merge(quint64 acc, quint64 v)
{
    return (acc ^ Round(0, v)) * P1 + P4;
}

Hash Xxh64(const void *data, size_t size)
{
    const uchar *p = static_cast<const uchar *>(data);
    const uchar *const end = p + size;
    quint64 h;
    if (size >= 32) {
        quint64 v1 = P1 + P2, v2 = P2, v3 = 0, v4 = 0 - P1;
        for (; end - p >= 32; p += 32) {
            v1 = Round(v1, Read64(p));
            v2 = Round(v2, Read64(p + 8));
            v3 = Round(v3, Read64(p + 16));
            v4 = Round(v4, Read64(p + 24));
        }
        h = Rotl(v1, 1) + Rotl(v2, 7) + Rotl(v3, 12) + Rotl(v4, 18);
        h = Merge(Merge(Merge(Merge(h, v1), v2), v3), v4);
    } else {
        h = P5;
    }
    h += quint64(size);
    for (; end - p >= 8; p += 8)
        h = Rotl(h ^ Round(0, Read64(p)), 27) * P1 + P4;
    if (end - p >= 4) {
        h = Rotl(h ^ (quint64(Read32(p)) * P1), 23) * P2 + P3;
        p += 4;
    }
    for (; p < end; ++p)
        h = Rotl(h ^ (*p * P5), 11) * P1;
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}

} // namespace

Hash bytesHash(QByteArrayView bytes)
{
    return Xxh64(bytes.data(), size_t(bytes.size()));
}

Hash textHash(QStringView text)
{
    // The UTF-16 as it is: no conversion of every note's text at each start.
    return Xxh64(text.utf16(), size_t(text.size()) * sizeof(char16_t));
}

QByteArray fileBytesOf(QStringView text)
{
    return text.toUtf8();
}

std::optional<QString> noteTextOf(QByteArrayView bytes)
{
    qsizetype mark = 0;
    TextEncoding encoding = encodingByMark(bytes, &mark);
    const QByteArrayView body = bytes.sliced(mark);
    if (mark == 0) {
        if (body.contains('\0'))
            return std::nullopt;
        encoding = isValidUtf8(body, false) ? TextEncoding::Utf8 : TextEncoding::Gb18030;
    }
    const QString decoded = decodeText(body, encoding, false);
    QString text;
    text.reserve(decoded.size() + decoded.size() / 32);
    const qsizetype n = decoded.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = decoded.at(i);
        if (c == u'\r') {
            text += QStringLiteral("\r\n");
            if (i + 1 < n && decoded.at(i + 1) == u'\n')
                ++i;
        } else if (c == u'\n') {
            text += QStringLiteral("\r\n");
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace tavrin::notesFolder
