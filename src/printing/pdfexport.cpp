#include "pdfexport.h"

#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

namespace tavrin {

Result<> exportPdf(const PrintedNote &note, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Error(Error::Kind::PdfUnwritable, path, file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        QPdfWriter writer(&file);
        writer.setTitle(note.title);
        writer.setCreator(QStringLiteral("Tavrin"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
        writer.setResolution(300);
        const std::unique_ptr<QTextDocument> doc = noteDocument(note);
        doc->print(&writer);
    }
    if (file.error() != QFileDevice::NoError || !file.commit())
        return Error(Error::Kind::PdfUnwritable, path, file.errorString());
    return {};
}

} // namespace tavrin
