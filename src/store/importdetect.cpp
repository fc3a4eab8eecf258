/*
 * Works out which import format a path holds and gives back the reader for it. For a single file
 * the content is tried first, and the suffix settles only plain text. readerFor() puts off both
 * detect() and readerOf() until the reader runs, and a path that fits no format gets a reader that
 * reports it as an unknown source. The remaining functions are the line end, decoding and trimming
 * helpers for the readers' text.
 */
#include "importsources.h"

#include "textdecode.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace tavrin::importing {

namespace {

// The root element's name and namespace of an XML file, or empty.
std::pair<QString, QString> xmlRoot(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    // Stops at the first start element, so a large export is not read through just to be
    // recognised.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement)
            return { xml.name().toString(), xml.namespaceUri().toString() };
    }
    return {};
}

bool isSqlite(const QString &path)
{
    QFile file(path);
    // The length is given because the signature's sixteenth byte is a NUL. A shorter file yields
    // fewer bytes and does not match.
    return file.open(QIODevice::ReadOnly) && file.read(16) == QByteArray("SQLite format 3\0", 16);
}

bool isZimPage(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
        && file.read(64).startsWith("Content-Type: text/x-zim-wiki");
}

} // namespace

Format detect(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        if (QFileInfo::exists(QDir(path).filePath(QStringLiteral("notebook.zim"))))
            return Format::ZimNotebook;
        const QStringList notes = QDir(path).entryList({ QStringLiteral("*.note") }, QDir::Files);
        // The call to itself goes one level deep, as only files are listed. One real note is
        // enough to make it a Gnote folder.
        for (const QString &name : notes) {
            if (detect(QDir(path).filePath(name)) == Format::GnoteNote)
                return Format::GnoteFolder;
        }
        return Format::TextFolder;
    }
    if (!info.isFile())
        return Format::Unknown;
    if (isSqlite(path))
        return Format::CherryTreeDb;
    const auto [root, ns] = xmlRoot(path);
    if (root == u"cherrytree")
        return Format::CherryTreeXml;
    if (root == u"en-export")
        return Format::Enex;
    if (root == u"note" && ns == u"http://beatniksoftware.com/tomboy")
        return Format::GnoteNote;
    if (isZimPage(path))
        return Format::TextFile;
    const QString suffix = info.suffix().toLower();
    // Text that is not XML has no root element. A .txt that does parse to some other root stays
    // Unknown rather than being imported as raw markup.
    if (root.isEmpty() && (suffix == u"txt" || suffix == u"md"))
        return Format::TextFile;
    return Format::Unknown;
}

namespace {

ImportReader readerOf(Format format, const QString &path)
{
    switch (format) {
    case Format::CherryTreeDb:
        return cherryTreeDbReader(path);
    case Format::CherryTreeXml:
        return cherryTreeXmlReader(path);
    case Format::GnoteNote:
    case Format::GnoteFolder:
        return gnoteReader(path);
    case Format::ZimNotebook:
        return zimReader(path);
    case Format::Enex:
        return enexReader(path);
    case Format::TextFile:
    case Format::TextFolder:
        return textReader(path);
    case Format::Unknown:
        break;
    }
    return [path](ImportSink &sink) {
        sink.unreadable(Error(Error::Kind::ImportUnknownSource, path));
    };
}

} // namespace

ImportReader readerFor(const QString &path)
{
    // Told on the reader's thread: telling a folder lists it, which for a large one takes long.
    return [path](ImportSink &sink) { readerOf(detect(path), path)(sink); };
}

QString withCrLf(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // CR LF, a lone CR and a lone LF each become one CR LF. Skipping the LF after a CR keeps a
        // pair from turning into two line ends, so converted text passes through unchanged.
        if (c == u'\r') {
            out += QStringLiteral("\r\n");
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else if (c == u'\n') {
            out += QStringLiteral("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

QString decodeWhole(QByteArrayView bytes)
{
    qsizetype bom = 0;
    // A byte order mark decides and is cut off. Without one, bytes that are valid UTF-8, plain
    // ASCII included, are read as such and the rest as GB18030.
    const TextEncoding marked = encodingByMark(bytes, &bom);
    if (bom > 0)
        return decodeText(bytes.sliced(bom), marked, false);
    return decodeText(bytes, isValidUtf8(bytes, false) ? TextEncoding::Utf8 : TextEncoding::Gb18030,
                      false);
}

QString trimmedEnd(const QString &text)
{
    // Only the end is trimmed, so leading indentation stays; text that is all white space comes
    // back empty.
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

} // namespace tavrin::importing
