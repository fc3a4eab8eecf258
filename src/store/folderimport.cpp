#include "folderimport.h"

#include "textdecode.h"
#include "title.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavrin::modData {

ImportRow importRowFor(const QString &joined)
{
    ImportRow row;
    row.title = storedTitle(joined);

    // Counting each apostrophe as two walks the quoted form in whole pairs, so a pair is never
    // split.
    qsizetype quotedLength = 0;
    qsizetype end = 0;
    for (; end < joined.size(); ++end) {
        const qsizetype width = joined.at(end) == u'\'' ? 2 : 1;
        if (quotedLength + width > MaxQuotedText)
            break;
        quotedLength += width;
    }
    // Half a surrogate pair would not survive the store.
    if (end > 0 && end < joined.size() && joined.at(end - 1).isHighSurrogate()
        && joined.at(end).isLowSurrogate())
        --end;
    row.text = joined.left(end);
    return row;
}

Result<ImportResult> ImportTextFile(NoteStore &store, const QString &folder, const QString &name)
{
    using Kind = Error::Kind;
    const Result<bool> exists = store.keyExists(name);
    if (!exists)
        return exists.error().as(Kind::ImportQuery);
    if (*exists)
        return ImportResult::Skipped;

    const QString path = QDir(folder).filePath(name);
    // Opening a pipe or device could block or never end.
    if (const QFileInfo info(path); info.exists() && !info.isFile())
        return Error { Kind::FileNotRegular, path, {} };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Error { Kind::FileUnopenable, path, file.errorString() };
    QString joined;
    {
        const Result<LeadingLines> lead = readLeadingLines(file, ImportLines);
        file.close();
        if (!lead)
            return Error { Kind::FileUnreadable, path, lead.error().detail };
        joined = lead->lines.join(QString());
    }

    const ImportRow row = importRowFor(joined);
    joined.clear();
    if (const Result<> r = store.insertRow(name, row.title, row.text); !r)
        return r.error().as(Kind::ImportInsert);
    return ImportResult::Imported;
}

SyncReport SyncFromFolder(NoteStore &store, const QString &folder)
{
    SyncReport report;
    // Without QDir::Hidden and QDir::System, hidden files, pipes, devices and broken links stay
    // out; the pattern matches regardless of case, as on the platform the files come from.
    const QStringList names = QDir(folder).entryList({ QStringLiteral("*.txt") }, QDir::Files);
    for (const QString &name : names) {
        const Result<ImportResult> r = ImportTextFile(store, folder, name);
        if (!r)
            report.failures.push_back({ name, r.error() });
        else if (*r == ImportResult::Imported)
            ++report.imported;
        else
            ++report.skipped;
    }
    return report;
}

SyncReport SyncDbClick(NoteStore &store, const QString &programFolder)
{
    return SyncFromFolder(store, programFolder);
}

Result<SyncReport> RebuildClick(NoteStore &store, const QString &programFolder)
{
    if (const Result<> r = store.deleteAll(); !r)
        return r.error().as(Error::Kind::StoreClear);
    return SyncDbClick(store, programFolder);
}

} // namespace tavrin::modData
