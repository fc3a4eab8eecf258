#pragma once
// The sources an import reads, each told by its content: CherryTree documents (SQLite .ctb/.ctx,
// XML .ctd), Gnote/Tomboy notes (.note XML, a file or a folder of them), Zim notebooks (a folder
// of .txt pages with their headers), Evernote exports (.enex) and folders of .txt/.md files. Each
// gives an ImportReader: every note with its creation time and its text as plain text, lines
// ending CR LF; every item left out with why. XML is read with no external entity resolved.

#include "importjob.h"

#include <QString>
#include <QStringView>

namespace tavrin::importing {

enum class Format {
    Unknown,
    CherryTreeDb,
    CherryTreeXml,
    GnoteNote,
    GnoteFolder,
    ZimNotebook,
    Enex,
    TextFile,
    TextFolder,
};

Format detect(const QString &path);
// A reader for path as detect() sees it, told when the reader runs; an unknown source is one the
// reader calls unreadable.
ImportReader readerFor(const QString &path);

ImportReader cherryTreeDbReader(const QString &path);
ImportReader cherryTreeXmlReader(const QString &path);
ImportReader gnoteReader(const QString &path); // a file or a folder
ImportReader zimReader(const QString &folder);
ImportReader enexReader(const QString &path);
ImportReader textReader(const QString &path); // a file or a folder, subfolders included

// Every line end (CR LF, CR, LF) as CR LF.
QString withCrLf(QStringView text);
// A text file's bytes as text, its encoding told by evidence as the folder import does.
QString decodeWhole(QByteArrayView bytes);
// Trailing blank lines and spaces at the very end removed.
QString trimmedEnd(const QString &text);

} // namespace tavrin::importing
