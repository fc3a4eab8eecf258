#include "folderimport.h"

#include "quoting.h"
#include "textdecode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavrin::modData {

namespace {

// More names than this make a message box taller than a screen.
constexpr std::size_t MaxListedFailures = 20;

} // namespace

ImportRow ImportRowFor(const QString &joined)
{
    ImportRow row;
    row.title = Unquoted(NoteTitle(Quoted(joined)));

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

ImportResult ImportTextFile(ModData &store, const QString &folder, const QString &name,
                            QString *reason)
{
    auto fail = [&](const QString &why) {
        if (reason)
            *reason = why;
        return ImportResult::Failed;
    };

    bool exists = false;
    if (const Status s = store.KeyExists(name, exists); !s)
        return fail(QStringLiteral("无法查询数据库：") + s.message);
    if (exists)
        return ImportResult::Skipped;

    const QString path = QDir(folder).filePath(name);
    // Opening a pipe or device could block or never end.
    if (const QFileInfo info(path); info.exists() && !info.isFile())
        return fail(QStringLiteral("不是普通文件"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("无法打开：") + file.errorString());
    QString joined;
    {
        const LeadingLines lead = ReadLeadingLines(file, ImportLines);
        file.close();
        if (!lead.ok)
            return fail(QStringLiteral("无法读取：") + lead.error);
        joined = lead.lines.join(QString());
    }

    const ImportRow row = ImportRowFor(joined);
    joined.clear();
    if (const Status s = store.InsertRow(name, row.title, row.text); !s)
        return fail(QStringLiteral("数据库拒绝写入：") + s.message);
    return ImportResult::Imported;
}

SyncReport SyncFromFolder(ModData &store, const QString &folder)
{
    SyncReport report;
    // Without QDir::Hidden and QDir::System, hidden files, pipes, devices and broken links stay
    // out; the pattern matches regardless of case, as on the platform the files come from.
    const QStringList names = QDir(folder).entryList({ QStringLiteral("*.txt") }, QDir::Files);
    for (const QString &name : names) {
        QString reason;
        switch (ImportTextFile(store, folder, name, &reason)) {
        case ImportResult::Imported:
            ++report.imported;
            break;
        case ImportResult::Skipped:
            ++report.skipped;
            break;
        case ImportResult::Failed:
            report.failures.push_back({ name, reason });
            break;
        }
    }
    return report;
}

QString SyncMessage(const SyncReport &report)
{
    QString message = QStringLiteral("完成！");
    if (report.failures.empty())
        return message;
    message += QStringLiteral("\n\n以下文件未导入：");
    const std::size_t listed = std::min(report.failures.size(), MaxListedFailures);
    for (std::size_t i = 0; i < listed; ++i) {
        const ImportFailure &f = report.failures[i];
        message += QStringLiteral("\n%1：%2").arg(f.name, f.reason);
    }
    if (report.failures.size() > listed)
        message
            += QStringLiteral("\n……另有 %1 个文件未导入。").arg(report.failures.size() - listed);
    return message;
}

QString SyncDbClick(ModData &store, const QString &programFolder)
{
    return SyncMessage(SyncFromFolder(store, programFolder));
}

QString RebuildClick(ModData &store, const QString &programFolder)
{
    if (const Status s = store.DeleteAll(); !s)
        return QStringLiteral("无法清空数据库，未导入任何文件：") + s.message;
    return SyncDbClick(store, programFolder);
}

} // namespace tavrin::modData
