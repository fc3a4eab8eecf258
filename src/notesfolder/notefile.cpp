#include "notefile.h"

#include "store/textdecode.h"

#include <QCryptographicHash>

namespace tavrin::notesFolder {

Hash bytesHash(QByteArrayView bytes)
{
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    Hash h = 0;
    for (int i = 0; i < 8; ++i)
        h = (h << 8) | uchar(digest.at(i));
    return h;
}

QByteArray fileBytesOf(QStringView text)
{
    return text.toUtf8();
}

Hash textHash(QStringView text)
{
    return bytesHash(fileBytesOf(text));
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
