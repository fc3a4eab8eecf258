// Gnote and Tomboy notes: one XML .note file a note, its text (which starts with its title) as
// plain text, its notebook and other tags kept as lines "#tag" at the end. Templates are left out.

#include "importsources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace tavrin::importing {

namespace {

using Kind = Error::Kind;

// One .note file as read. tags holds them as written, system tags included; noteText() sorts them
// out.
struct GnoteNote
{
    QString title;
    QString text;
    QStringList tags;
    QDateTime created;
    bool isTemplate = false;
};

// Fails when the file cannot be opened or is not well-formed, and then nothing of the note is
// used. A template is returned as a note with isTemplate set, for the caller to leave out.
Result<GnoteNote> readNote(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error(Kind::ImportItemUnreadable, path, file.errorString());
    QXmlStreamReader xml(&file);
    GnoteNote note;
    // Inside the content, characters are text whatever element they stand in, so formatting
    // elements drop away and their words stay.
    int inContent = 0;
    bool inTag = false;
    // The element that started last, cleared at any end tag. Without that, the white space after a
    // closed title would be added to the title.
    QString element;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            element = xml.name().toString();
            if (element == u"note-content")
                ++inContent;
            else if (inContent > 0 && element == u"list-item" && !note.text.isEmpty()
                     && !note.text.endsWith(u'\n'))
                note.text += u'\n';
            inTag = element == u"tag";
            break;
        case QXmlStreamReader::EndElement:
            if (xml.name() == u"note-content")
                --inContent;
            inTag = false;
            element.clear();
            break;
        case QXmlStreamReader::Characters:
            if (inContent > 0)
                note.text += xml.text();
            else if (inTag)
                note.tags << xml.text().toString();
            else if (element == u"title")
                note.title += xml.text();
            else if (element == u"create-date")
                note.created
                    = QDateTime::fromString(xml.text().toString().trimmed(), Qt::ISODateWithMs);
            break;
        default:
            break;
        }
    }
    if (xml.hasError())
        return Error(Kind::ImportItemUnreadable, path, xml.errorString());
    // as_const keeps the loop from detaching the list, which Qt would do for a non-const one that
    // is shared.
    for (const QString &tag : std::as_const(note.tags))
        note.isTemplate = note.isTemplate || tag == u"system:template";
    // Covers both a missing create-date and one that does not parse.
    if (!note.created.isValid())
        note.created = QFileInfo(path).lastModified();
    return note;
}

QString noteText(const GnoteNote &note)
{
    QString text = trimmedEnd(note.text);
    QStringList lines;
    for (const QString &tag : note.tags) {
        // The notebook a note is in is a system tag; other system tags say nothing of the note.
        if (tag.startsWith(u"system:notebook:"))
            lines << u'#' + tag.mid(16);
        else if (!tag.startsWith(u"system:"))
            lines << u'#' + tag;
    }
    // Without tag lines the text gets no line end after it.
    if (!lines.isEmpty())
        text += u'\n' + lines.join(u'\n');
    return withCrLf(text);
}

} // namespace

ImportReader gnoteReader(const QString &path)
{
    return [path](ImportSink &sink) {
        QStringList files;
        if (QFileInfo(path).isDir()) {
            // Sorted by name, so the notes of a folder come in the same order on each run.
            for (const QString &name :
                 QDir(path).entryList({ QStringLiteral("*.note") }, QDir::Files, QDir::Name))
                files << QDir(path).filePath(name);
        } else {
            files << path;
        }
        // Counts files, not notes: templates and unreadable files are included, and each of those
        // is reported through skip().
        sink.expect(files.size());
        for (const QString &file : files) {
            const Result<GnoteNote> note = readNote(file);
            const QString name = QFileInfo(file).fileName();
            // One bad file costs only its own note; the loop goes on with the next.
            if (!note) {
                sink.skip({ name, note.error() });
                continue;
            }
            if (note->isTemplate) {
                sink.skip({ name,
                            Error(Kind::ImportItemUnreadable, file,
                                  QStringLiteral("a template, not a note")) });
                continue;
            }
            if (!sink.note({ {}, note->created, {}, noteText(*note), name }))
                return;
        }
    };
}

} // namespace tavrin::importing
