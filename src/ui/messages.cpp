#include "messages.h"

#include <QDir>
#include <QFileInfo>

namespace tavrin::messages {

namespace {

using Kind = Error::Kind;

// More names than this make a message box taller than a screen.
constexpr std::size_t MaxListedFailures = 20;

// A store message: %1 the store's full path, so the user can find the file it speaks of; %2 the
// engine's reason.
QString aboutStore(const QString &pattern, const Error &e)
{
    const QString path = QDir::toNativeSeparators(QFileInfo(e.path).absoluteFilePath());
    // One pass, so that a path holding "%2" stays as it is.
    return pattern.contains(u"%2") ? pattern.arg(path, e.detail) : pattern.arg(path);
}

// Why something failed, when the engine said nothing itself.
QString reason(const Error &e)
{
    if (!e.detail.isEmpty())
        return e.detail;
    if (e.cause == Kind::NoFreeKey)
        return QStringLiteral("找不到可用的新文档名。");
    return {};
}

// Why a file of the import was left out.
QString importReason(const Error &e)
{
    switch (e.kind) {
    case Kind::FileNotRegular:
        return QStringLiteral("不是普通文件");
    case Kind::FileUnopenable:
        return QStringLiteral("无法打开：") + e.detail;
    case Kind::FileUnreadable:
        return QStringLiteral("无法读取：") + e.detail;
    case Kind::ImportQuery:
        return QStringLiteral("无法查询数据库：") + e.detail;
    case Kind::ImportInsert:
        return QStringLiteral("数据库拒绝写入：") + e.detail;
    default:
        return error(e);
    }
}

} // namespace

QString question(Dialogs::Question question)
{
    switch (question) {
    case Dialogs::Question::DeleteNote:
        return QStringLiteral("是否真要删除当前文本？");
    }
    return {};
}

QString error(const Error &e)
{
    switch (e.kind) {
    case Kind::None:
        return {};
    case Kind::StoreMissing:
        return aboutStore(QStringLiteral("找不到数据库文件 %1。"), e);
    case Kind::StoreNotAFile:
        return aboutStore(QStringLiteral("数据库文件 %1 不是文件。"), e);
    case Kind::StoreUnopenable:
        return aboutStore(QStringLiteral("无法打开数据库文件 %1：%2"), e);
    case Kind::StoreNotADatabase:
        return aboutStore(QStringLiteral("%1 不是可用的 SQLite 数据库：%2"), e);
    case Kind::StoreInUse:
        return aboutStore(QStringLiteral("数据库文件 %1 正被其他程序占用：%2"), e);
    case Kind::StoreWithoutTable:
        return aboutStore(QStringLiteral("数据库文件 %1 没有 allfiles 表。"), e);
    case Kind::StoreTableUnreadable:
        return aboutStore(QStringLiteral("无法读取数据库文件 %1 的 allfiles 表：%2"), e);
    case Kind::StoreMissingColumns:
        return aboutStore(QStringLiteral("数据库文件 %1 的 allfiles 表缺少列：%2。"), e);
    case Kind::StoreUnusable:
        return aboutStore(QStringLiteral("数据库文件 %1 无法使用：%2"), e);
    case Kind::StoreUncreatable:
        return aboutStore(QStringLiteral("无法建立数据库文件 %1：%2"), e);
    case Kind::StoreListUnreadable:
        return aboutStore(QStringLiteral("无法读取数据库文件 %1 的文档列表：%2"), e);
    case Kind::StoreFolderUnusable:
        return aboutStore(QStringLiteral("无法进入数据库文件 %1 所在的文件夹。"), e);
    case Kind::Statement:
    case Kind::NoFreeKey:
        return QStringLiteral("数据库操作失败：") + reason(e);
    case Kind::ListRead:
        return QStringLiteral("文档列表没有刷新：") + reason(e);
    case Kind::NoteRead:
        return QStringLiteral("无法读取所选文本：") + reason(e);
    case Kind::NoteSave:
        return QStringLiteral("当前文本没有保存：") + reason(e);
    case Kind::NoteDelete:
        return QStringLiteral("当前文本没有删除：") + reason(e);
    case Kind::StoreClear:
        return QStringLiteral("无法清空数据库，未导入任何文件：") + reason(e);
    case Kind::FileNotRegular:
    case Kind::FileUnopenable:
    case Kind::FileUnreadable:
    case Kind::ImportQuery:
    case Kind::ImportInsert:
        return QFileInfo(e.path).fileName() + QStringLiteral("：") + importReason(e);
    }
    return reason(e);
}

QString importDone(const modData::SyncReport &report)
{
    QString message = QStringLiteral("完成！");
    if (report.failures.empty())
        return message;
    message += QStringLiteral("\n\n以下文件未导入：");
    const std::size_t listed = std::min(report.failures.size(), MaxListedFailures);
    for (std::size_t i = 0; i < listed; ++i) {
        const modData::ImportFailure &f = report.failures[i];
        message += QStringLiteral("\n%1：%2").arg(f.name, importReason(f.error));
    }
    if (report.failures.size() > listed)
        message
            += QStringLiteral("\n……另有 %1 个文件未导入。").arg(report.failures.size() - listed);
    return message;
}

} // namespace tavrin::messages
