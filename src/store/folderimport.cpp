#include "folderimport.h"

#include "textdecode.h"
#include "title.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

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

namespace {

// The folder's "*.txt" files whose names are not UTF-8: the listing above never shows them (their
// names cannot be made into strings and back), so they are found byte for byte here.
std::vector<ImportFailure> NamesNotUtf8(const QString &folder)
{
    std::vector<ImportFailure> found;
    const QByteArray dirPath = QFile::encodeName(folder);
    DIR *dir = ::opendir(dirPath.constData());
    if (!dir)
        return found;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.') || !name.toLower().endsWith(".txt"))
            continue;
        const QString shown = QString::fromUtf8(name);
        if (shown.toUtf8() == name)
            continue;
        struct stat info
        {
        };
        if (::stat((dirPath + '/' + name).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        found.push_back(
            { shown, Error(Error::Kind::FileNameNotUtf8, QDir(folder).filePath(shown)) });
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const ImportFailure &a, const ImportFailure &b) { return a.name < b.name; });
    return found;
}

} // namespace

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
    for (ImportFailure &failure : NamesNotUtf8(folder))
        report.failures.push_back(std::move(failure));
    return report;
}

namespace {

// A file's first lines as the row the folder import makes of them.
Result<ImportRow> readFileRow(const QString &path)
{
    using Kind = Error::Kind;
    // Opening a pipe or device could block or never end.
    if (const QFileInfo info(path); info.exists() && !info.isFile())
        return Error { Kind::FileNotRegular, path, {} };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Error { Kind::FileUnopenable, path, file.errorString() };
    const Result<LeadingLines> lead = readLeadingLines(file, ImportLines);
    if (!lead)
        return Error { Kind::FileUnreadable, path, lead.error().detail };
    return importRowFor(lead->lines.join(QString()));
}

} // namespace

ImportReader folderReader(const QString &folder)
{
    return [folder](ImportSink &sink) {
        const QStringList names = QDir(folder).entryList({ QStringLiteral("*.txt") }, QDir::Files);
        std::vector<ImportFailure> odd = NamesNotUtf8(folder);
        sink.expect(names.size() + qsizetype(odd.size()));
        for (const QString &name : names) {
            const Result<ImportRow> row = readFileRow(QDir(folder).filePath(name));
            if (!row) {
                sink.skip({ name, row.error() });
                continue;
            }
            if (!sink.note({ name, {}, row->title, row->text, name }))
                return;
        }
        for (ImportFailure &failure : odd)
            sink.skip({ failure.name, std::move(failure.error) });
    };
}

SyncReport syncReportOf(const ImportReport &report)
{
    SyncReport sync;
    sync.imported = qsizetype(report.imported.size());
    sync.skipped = report.alreadyThere;
    for (const ImportSkip &s : report.skipped)
        sync.failures.push_back({ s.name, s.why });
    return sync;
}

SyncReport SyncDbClick(NoteStore &store, const QString &programFolder)
{
    return SyncFromFolder(store, programFolder);
}

Result<SyncReport> RebuildClick(NoteStore &store, const QString &programFolder,
                                const QDateTime &now)
{
    if (const Result<> r = store.deleteAll(now); !r)
        return r.error().as(Error::Kind::StoreClear);
    return SyncDbClick(store, programFolder);
}

} // namespace tavrin::modData
