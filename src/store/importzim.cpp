// Zim notebooks: a folder with notebook.zim, one .txt page a note, sub-pages in a folder of the
// page's name. A page's header (Content-Type, Wiki-Format, Creation-Date, up to the first empty
// line) is left out; the rest is the note's text.

#include "importsources.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tavrin::importing {

namespace {

using Kind = Error::Kind;

// A page is read whole into memory, hence a limit; a file of exactly 16,777,216 bytes is still
// within it.
constexpr qint64 MaxPageBytes = 16 * 1024 * 1024;

} // namespace

ImportReader zimReader(const QString &folder)
{
    // The folder is captured by value, since the reader runs later, on the import's worker thread.
    return [folder](ImportSink &sink) {
        QStringList pages;
        QDirIterator it(folder, { QStringLiteral("*.txt") }, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            pages << it.next();
        // The iterator promises no order; sorting by path makes the order of the import
        // repeatable.
        std::sort(pages.begin(), pages.end());
        sink.expect(pages.size());
        const QDir root(folder);
        for (const QString &page : pages) {
            const QString name = root.relativeFilePath(page);
            QFile file(page);
            if (QFileInfo(page).size() > MaxPageBytes || !file.open(QIODevice::ReadOnly)) {
                sink.skip({ name,
                            Error(Kind::ImportItemUnreadable, page,
                                  file.isOpen() ? QStringLiteral("larger than 16 MB")
                                                : file.errorString()) });
                continue;
            }
            const QString all = decodeWhole(file.readAll());
            if (!all.startsWith(u"Content-Type: text/x-zim-wiki")) {
                sink.skip(
                    { name,
                      Error(Kind::ImportItemUnreadable, page, QStringLiteral("not a Zim page")) });
                continue;
            }
            QDateTime created;
            qsizetype at = 0;
            // Walks the header line by line, with at on the start of the next line. A first line
            // of 29 characters has its line end at 29, so at becomes 30; an empty line there ends
            // the header and the text starts at 31. trimmed() also takes off the CR of a CR LF.
            while (at < all.size()) {
                qsizetype end = all.indexOf(u'\n', at);
                if (end < 0)
                    end = all.size();
                const QStringView line = QStringView(all).sliced(at, end - at).trimmed();
                at = end + 1;
                if (line.isEmpty())
                    break;
                if (line.startsWith(u"Creation-Date:"))
                    created = QDateTime::fromString(line.mid(14).trimmed().toString(), Qt::ISODate);
            }
            // A missing or unparsable Creation-Date leaves created invalid.
            if (!created.isValid())
                created = QFileInfo(page).lastModified();
            // When the header runs to the end of the page with no line end, at is one past the
            // size; capped, it gives an empty text.
            const QString text = trimmedEnd(all.mid(std::min(at, all.size())));
            if (!sink.note({ {}, created, {}, withCrLf(text), name }))
                return;
        }
    };
}

} // namespace tavrin::importing
