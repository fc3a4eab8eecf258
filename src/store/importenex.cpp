// Evernote exports (.enex): each note's title as its first line, then its content (ENML, XHTML
// inside a CDATA section) as plain text: paragraphs, list items and table rows as lines, cells
// apart by a tab, images and attachments named in a line of their own. No entity or DTD outside
// the file is ever read.

#include "importsources.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <map>

namespace tavrin::importing {

namespace {

using Kind = Error::Kind;

// What is gathered between a note's start and end tags. content stays raw ENML until the note
// ends, because its media lines need the resources, which are collected by then. created stays
// invalid until a stamp is parsed.
struct EnexNote
{
    QString title;
    QString content;
    QDateTime created;
    // Each attachment's file name (or its type), by the hash en-media names it with.
    std::vector<std::pair<QString, QString>> resources; // mime, file name
};

// endLine() is called both where these start and where they end, so their text stands on lines of
// its own.
const QStringList BlockElements = {
    QStringLiteral("div"),   QStringLiteral("p"),          QStringLiteral("li"),
    QStringLiteral("tr"),    QStringLiteral("h1"),         QStringLiteral("h2"),
    QStringLiteral("h3"),    QStringLiteral("h4"),         QStringLiteral("h5"),
    QStringLiteral("h6"),    QStringLiteral("blockquote"), QStringLiteral("pre"),
    QStringLiteral("table"), QStringLiteral("ul"),         QStringLiteral("ol"),
};

// Adds nothing at the start of the text or after a line end, so nested blocks that close together,
// such as a div in an li, leave one line end and not two.
void endLine(QString &text)
{
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += u'\n';
}

QString mediaLine(const QString &mime, const QString &fileName)
{
    const bool image = mime.startsWith(u"image/");
    const QString what = fileName.isEmpty() ? mime : fileName;
    return (image ? QStringLiteral("[图片：%1]") : QStringLiteral("[附件：%1]")).arg(what);
}

// ENML as plain text. Entities it does not declare (&nbsp; and the like, from XHTML's DTD, which
// is never fetched) are read by name.
QString plainContent(const QString &enml, const EnexNote &note, int *mediaSeen, bool *ok)
{
    QXmlStreamReader xml(enml);
    QString text;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.name();
            if (BlockElements.contains(name.toString()))
                endLine(text);
            if (name == u"br") {
                // Added even after a line end, unlike endLine(), so a div that holds only a br
                // stays a blank line.
                text += u'\n';
            } else if (name == u"td" || name == u"th") {
                // The tab goes before a cell, and only when something is already on the line:
                // cells "a" and "b" give "a", tab, "b".
                if (!text.isEmpty() && !text.endsWith(u'\n'))
                    text += u'\t';
            } else if (name == u"en-todo") {
                text += xml.attributes().value(QStringLiteral("checked")) == u"true"
                    ? QStringLiteral("[x] ")
                    : QStringLiteral("[ ] ");
            } else if (name == u"en-media") {
                const QString mime = xml.attributes().value(QStringLiteral("type")).toString();
                QString fileName;
                // The count of media seen so far is the index into resources. Past the end the
                // file name stays empty and mediaLine() shows the type.
                if (*mediaSeen < int(note.resources.size()))
                    fileName = note.resources[size_t(*mediaSeen)].second;
                // Counted even past the end of resources: the caller starts from this number when
                // it lists the attachments not shown.
                ++*mediaSeen;
                endLine(text);
                text += mediaLine(mime, fileName) + u'\n';
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (BlockElements.contains(xml.name().toString()))
                endLine(text);
            break;
        case QXmlStreamReader::Characters:
            text += xml.text();
            break;
        case QXmlStreamReader::EntityReference:
            text += xml.name() == u"nbsp" ? QStringLiteral("\u00a0") : QString();
            break;
        default:
            break;
        }
    }
    *ok = !xml.hasError() || xml.error() == QXmlStreamReader::PrematureEndOfDocumentError;
    return text;
}

QDateTime enexTime(const QString &stamp)
{
    // The pattern takes the Z as a plain letter, so the parsed time has to be marked as UTC before
    // it is converted. 20240131T080000Z becomes 16:00 on a machine at UTC+8. A stamp that does not
    // fit gives an invalid time, which the reader replaces with the file's.
    QDateTime t = QDateTime::fromString(stamp.trimmed(), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    t.setTimeSpec(Qt::UTC);
    return t.toLocalTime();
}

} // namespace

ImportReader enexReader(const QString &path)
{
    return [path](ImportSink &sink) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            sink.unreadable(Error(Kind::ImportSourceUnreadable, path, file.errorString()));
            return;
        }
        QXmlStreamReader xml(&file);
        // Holds a value only between a note's start and end tags, so characters elsewhere in the
        // export are ignored.
        std::optional<EnexNote> note;
        // The names of the elements now open, outermost first. The last is the one that characters
        // belong to, and the one before it is its parent.
        QStringList open;
        int count = 0;
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                open << xml.name().toString();
                if (xml.name() == u"note")
                    note.emplace();
                else if (note && xml.name() == u"resource")
                    note->resources.push_back({});
                continue;
            }
            if (token == QXmlStreamReader::EndElement) {
                if (!open.isEmpty())
                    open.removeLast();
                if (xml.name() != u"note" || !note)
                    continue;
                // Skipped notes count as well, so "#3" is the third note of the file, whatever
                // became of the first two.
                ++count;
                int mediaSeen = 0;
                bool ok = true;
                // Content that merely ends early, or is empty, still counts as ok and the note is
                // kept; another XML error leaves the note out.
                const QString content = plainContent(note->content, *note, &mediaSeen, &ok);
                const QString name
                    = note->title.isEmpty() ? QStringLiteral("#%1").arg(count) : note->title;
                if (!ok) {
                    sink.skip({ name,
                                Error(Kind::ImportItemUnreadable, path,
                                      QStringLiteral("its content is not well-formed")) });
                    note.reset();
                    continue;
                }
                QString text = note->title + u'\n' + trimmedEnd(content);
                // Attachments the content does not show are named too, never dropped unseen.
                for (size_t i = size_t(mediaSeen); i < note->resources.size(); ++i)
                    text += u'\n' + mediaLine(note->resources[i].first, note->resources[i].second);
                const QDateTime created
                    = note->created.isValid() ? note->created : QFileInfo(path).lastModified();
                // Trimmed once more after joining: with empty content and no attachments the text
                // is the title and a line end, and this leaves the title alone.
                if (!sink.note({ {}, created, {}, withCrLf(trimmedEnd(text)), name }))
                    return;
                note.reset();
                continue;
            }
            if ((token != QXmlStreamReader::Characters) || !note || open.isEmpty())
                continue;
            const QString &element = open.last();
            // title and created count only directly under note, so elements of the same name
            // deeper down do not change them. The strings are appended to because the parser may
            // deliver one element's text in several pieces.
            const QString parent = open.size() > 1 ? open.at(open.size() - 2) : QString();
            if (element == u"title" && parent == u"note")
                note->title += xml.text();
            else if (element == u"content")
                note->content += xml.text();
            else if (element == u"created" && parent == u"note")
                note->created = enexTime(xml.text().toString());
            else if (element == u"mime" && !note->resources.empty())
                note->resources.back().first += xml.text();
            else if (element == u"file-name" && !note->resources.empty())
                note->resources.back().second += xml.text();
        }
        // Reached after the complete notes have been handed over; one cut off by the error never
        // met its end tag and is not among them.
        if (xml.hasError())
            sink.unreadable(Error(Kind::ImportSourceUnreadable, path, xml.errorString()));
    };
}

} // namespace tavrin::importing
