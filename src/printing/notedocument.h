#pragma once
// What a note looks like on paper: its title as a heading, the date its key was made at, then
// its text, line for line, in a Song face that a PDF can embed.

#include <QString>
#include <memory>

class QTextDocument;

namespace tavrin {

struct PrintedNote
{
    QString title;
    QString key;
    QString text;
};

// The key's date in words ("2009年6月21日 12:46:24"); empty for a key that is no clock key.
QString printedDate(const QString &key);

// The pages' content, laid out for a page body of widthPoints (the printer's or the PDF's).
std::unique_ptr<QTextDocument> noteDocument(const PrintedNote &note);

} // namespace tavrin
