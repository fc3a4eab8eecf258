#pragma once
// Reading the first lines of a text file of unknown encoding: the encoding is told by a byte-order
// mark, else by whether the bytes are valid UTF-8, else GB18030; lines end at CR LF, CR or LF.
// Only the beginning of the file is read.

#include "error.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

class QIODevice;

namespace tavrin {

enum class TextEncoding { Utf8, Utf16LE, Utf16BE, Gb18030 };

// A cap on the bytes read from one file, so that a gigantic first line costs bounded memory; the
// lines end where the cap falls.
inline constexpr qint64 MaxLeadingBytes = 4 * 1024 * 1024;

// The encoding named by a byte-order mark at the start of bytes; bomLength gets the mark's length
// (0 when there is none, and the result is then Utf8).
TextEncoding encodingByMark(QByteArrayView bytes, qsizetype *bomLength);

// Whether bytes are valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF). With
// cutAtEnd, the bytes were cut by a read limit and a sequence left incomplete at the very end is
// not held against them.
bool isValidUtf8(QByteArrayView bytes, bool cutAtEnd);

// Bytes without a mark decoded as text. Bytes that do not decode become U+FFFD. With cutAtEnd, a
// sequence left incomplete at the end is dropped, since its rest was never read.
QString decodeText(QByteArrayView bytes, TextEncoding encoding, bool cutAtEnd);

// The first lines of text, at most maxLines. A line ends at CR LF, a lone CR or a lone LF, which
// is not part of it; after the last line end, an empty rest is no line.
QStringList splitLines(QStringView text, qsizetype maxLines);

struct LeadingLines
{
    QStringList lines;
    TextEncoding encoding = TextEncoding::Utf8;
    bool hadMark = false;
    qint64 bytesRead = 0;
    bool cut = false; // reading stopped at maxBytes inside the lines
};

// Reads from device only until maxLines line ends are seen, the end is reached or maxBytes bytes
// have been read, and returns those lines decoded.
// A device that fails to read gives an error of kind FileUnreadable with the system's reason.
Result<LeadingLines> readLeadingLines(QIODevice &device, qsizetype maxLines,
                                      qint64 maxBytes = MaxLeadingBytes);

} // namespace tavrin
