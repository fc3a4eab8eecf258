#include "notefile.h"

#include "filenames.h"
#include "store/textdecode.h"

#include <xxhash.h>

namespace tavrin::notesFolder {

// XXH64, seed 0: fast enough that every note's text can be hashed at each start.
Hash bytesHash(QByteArrayView bytes)
{
    return XXH64(bytes.data(), size_t(bytes.size()), 0);
}

Hash textHash(QStringView text)
{
    // The UTF-16 as it is: no conversion of every note's text at each start.
    return XXH64(text.utf16(), size_t(text.size()) * sizeof(char16_t), 0);
}

QByteArray fileBytesOf(const QString &name, const QString &key, QStringView text)
{
    if (isHashedName(name))
        return keyLineFor(key) + text.toUtf8();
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
