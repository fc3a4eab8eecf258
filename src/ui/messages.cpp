#include "messages.h"

#include <QDir>
#include <QFileInfo>

namespace tavrin::messages {

namespace {

using Kind = Error::Kind;
using Refusal = Error::Refusal;

// More names than this make a message box taller than a screen.
constexpr std::size_t MaxListedFailures = 20;

// A store message: %1 the store's full path, so the user can find the file it speaks of; %2 (when
// there) the error's detail.
QString aboutStore(const QString &pattern, const Error &e)
{
    const QString path = QDir::toNativeSeparators(QFileInfo(e.path).absoluteFilePath());
    // One pass, so that a path holding "%2" stays as it is.
    return pattern.contains(u"%2") ? pattern.arg(path, e.detail) : pattern.arg(path);
}

// At most this many lines of a list the core hands over.
constexpr qsizetype MaxListedLines = 10;

QString firstLines(const QString &lines)
{
    const QStringList all = lines.split(u'\n');
    QString text = all.mid(0, MaxListedLines).join(u'\n');
    if (all.size() > MaxListedLines)
        text += QStringLiteral("\n……另有 %1 项。").arg(all.size() - MaxListedLines);
    return text;
}

// The engine's refusal in words, and what the user can do about it: a sentence ending in "，"
// that the caller finishes with the step to take again.
struct Advice
{
    QString why;
    QString remedy;
};

Advice adviceFor(const Error &e)
{
    if (e.cause == Kind::NoFreeKey)
        return { QStringLiteral("找不到可用的新文档名。"), QStringLiteral("请稍等一秒，") };
    switch (e.refusal) {
    case Refusal::Locked:
        return { QStringLiteral("数据库正被其他程序占用。"),
                 QStringLiteral("请关闭正在使用它的程序，") };
    case Refusal::DiskFull:
        return { QStringLiteral("磁盘已满。"), QStringLiteral("请腾出磁盘空间，") };
    case Refusal::ReadOnly:
        return { QStringLiteral("数据库文件只能读取，不能写入。"),
                 QStringLiteral("请让这个文件和它所在的文件夹可以写入，") };
    case Refusal::CannotOpen:
        return { QStringLiteral("无法打开数据库文件或在它所在的文件夹中写入。"),
                 QStringLiteral("请让这个文件和它所在的文件夹可以写入，") };
    case Refusal::Damaged:
        return { QStringLiteral("数据库文件已损坏。"),
                 QStringLiteral("请关闭 Tavrin，用备份替换这个文件，") };
    case Refusal::DiskError:
        return { QStringLiteral("读写磁盘时出错。"), QStringLiteral("请检查磁盘，") };
    case Refusal::NoMemory:
        return { QStringLiteral("内存不足。"), QStringLiteral("请关闭一些程序，") };
    case Refusal::None:
    case Refusal::TooLarge:
    case Refusal::Other:
        break;
    }
    return { QStringLiteral("数据库拒绝了这次操作。"), QStringLiteral("请稍后，") };
}

// What the user was doing, what stopped it and what to do, naming the store.
QString refused(const QString &what, const Error &e, const QString &again)
{
    const Advice a = adviceFor(e);
    return aboutStore(what, e) + a.why + a.remedy + again;
}

// Why a file of ours could not be written, in a few words; empty when the system did not say.
QString whyUnwritten(const Error &e)
{
    switch (e.refusal) {
    case Refusal::DiskFull:
        return QStringLiteral("磁盘已满");
    case Refusal::TooLarge:
        return QStringLiteral("文件过大");
    case Refusal::NoMemory:
        return QStringLiteral("内存不足");
    case Refusal::DiskError:
        return QStringLiteral("磁盘出错");
    case Refusal::ReadOnly:
        return QStringLiteral("只能读取");
    default:
        return {};
    }
}

// Why a file of the import was left out, with what to do.
QString importReason(const Error &e)
{
    switch (e.kind) {
    case Kind::FileNotRegular:
        return QStringLiteral("不是普通文件，没有导入");
    case Kind::FileUnopenable:
        return QStringLiteral("无法打开，请确认可以读取这个文件");
    case Kind::FileUnreadable:
        return QStringLiteral("读取时出错，请检查这个文件");
    case Kind::ImportQuery:
    case Kind::ImportInsert: {
        const Advice a = adviceFor(e);
        return QStringLiteral("没有写入数据库：") + a.why + a.remedy + QStringLiteral("然后再导入");
    }
    case Kind::FileNameNotUtf8:
        return QStringLiteral("文件名不是有效的 UTF-8 编码，没有导入；请给它改一个这样的名字");
    default:
        return error(e).text;
    }
}

// How a row's words are put together.
enum class Shape {
    Nothing, // no error, no words
    Plain, // the pattern as it is
    AtPath, // %1: the path as it was given
    Store, // %1: the store's full path, %2: the detail (see aboutStore)
    StoreOnly, // the same, without the engine's words below it
    Listed, // %1: the store's full path, %2: the detail's first lines
    Refused, // what the user was doing (%1: the store), why the engine refused, what to do
    Own, // a function of its own, for the kinds whose words depend on more than their kind
};

struct ErrorRow
{
    Kind kind;
    Shape shape;
    QStringView pattern = {};
    QStringView again = {}; // Refused: the step to take again
    Message (*own)(const Error &) = nullptr;
};

// What stands where a folder must be, in the words for it: a link (one that leads nowhere too)
// is not "a file".
struct InTheWay
{
    QString what;
    QString remedy;
};

InTheWay inTheWay(const QString &path, const char *variable)
{
    const QString v = QString::fromLatin1(variable);
    if (QFileInfo(path).isSymLink())
        return { QStringLiteral("一个不指向文件夹的符号链接"),
                 QStringLiteral("请把这个链接移走或改名，或让它指向一个文件夹（如果这是环境变量 "
                                "%1 所指的位置，也可以让它指向别的文件夹），再启动 Tavrin。")
                     .arg(v) };
    return { QStringLiteral("一个文件"),
             QStringLiteral("请把这个文件移走或改名（如果这是环境变量 %1 所指的位置，也可以让它"
                            "指向一个文件夹），再启动 Tavrin。")
                 .arg(v) };
}

Message storeFolderBlocked(const Error &e)
{
    const InTheWay w = inTheWay(e.path, "XDG_DATA_HOME");
    return { aboutStore(QStringLiteral("无法建立数据库文件：%1 应当是一个文件夹，现在却是") + w.what
                            + QStringLiteral("。") + w.remedy,
                        e),
             e.detail };
}

Message stateFolderBlocked(const Error &e)
{
    const InTheWay w = inTheWay(e.path, "XDG_STATE_HOME");
    return { QStringLiteral("无法使用文件夹：%1 应当是一个文件夹，现在却是")
                     .arg(QDir::toNativeSeparators(e.path))
                 + w.what
                 + QStringLiteral("，没有保存的文本不能另存恢复副本，程序意外结束时会丢失。")
                 + w.remedy,
             e.detail };
}

Message importFile(const Error &e)
{
    return { QFileInfo(e.path).fileName() + QStringLiteral("：") + importReason(e)
                 + QStringLiteral("。"),
             e.detail };
}

Message noteSave(const Error &e)
{
    if (e.cause == Kind::SaveNotVerified)
        return { aboutStore(
                     QStringLiteral("当前文本没有保存到数据库文件 %1：读回的内容与写入的不"
                                    "一致（列 %2 把像数字的文本存成了数字），这次写入已撤"
                                    "消。文本仍在编辑器中，没有丢失。请改动文本（例如加上"
                                    "文字）再保存，或者换用这些列声明为文本类型的数据库文件。"),
                     e),
                 {} };
    if (e.refusal == Refusal::Damaged)
        return { aboutStore(QStringLiteral("当前文本没有保存到数据库文件 %1："
                                           "数据库文件已损坏。文本仍在编辑器中，没有丢失。"
                                           "请先把它复制到别处留存，再用备份替换数据库文件。"),
                            e),
                 e.detail };
    return { refused(QStringLiteral("当前文本没有保存到数据库文件 %1，"
                                    "它仍在编辑器中，没有丢失。"),
                     e, QStringLiteral("然后再保存（Ctrl+S）。")),
             e.detail };
}

Message trashRestore(const Error &e)
{
    if (e.cause == Kind::TrashItemGone)
        return error(e.as(Kind::TrashItemGone));
    return { refused(QStringLiteral("没有从数据库文件 %1 的回收站恢复这一项，它仍在回收站中。"), e,
                     QStringLiteral("然后再恢复。")),
             e.detail };
}

Message saveNotVerified(const Error &e)
{
    return error(e.as(Kind::NoteSave));
}

Message columnsNotText(const Error &e)
{
    // The detail is ours: each column with its declared type.
    QStringList columns = e.detail.split(QStringLiteral(", "));
    for (QString &column : columns)
        column = column.section(u' ', 0, 0) + QStringLiteral("（声明为 ") + column.section(u' ', 1)
            + QStringLiteral("）");
    return { aboutStore(QStringLiteral("数据库文件 %1 的文档表 allfiles 中，列 %2 会把像数字的文本"
                                       "（例如 007）存成数字。Tavrin 会拒绝保存这样的文本，"
                                       "其他文本照常保存。要保存这样的文本，请换用这些列声明为"
                                       "文本类型的数据库文件。"),
                        Error(e.kind, e.path, columns.join(QStringLiteral("、")))),
             {} };
}

Message storeDamaged(const Error &e)
{
    return { aboutStore(QStringLiteral("数据库文件 %1 已损坏。为了不让损坏扩大，Tavrin 已停止保存；"
                                       "现有的文档仍可以查看和复制。要取出全部文档，请关闭 "
                                       "Tavrin，用 sqlite3 命令行工具执行：\n"
                                       "sqlite3 \"%1\" .recover | sqlite3 恢复.mdb\n"
                                       "再用 --store 打开 恢复.mdb。"),
                        e),
             firstLines(e.detail) };
}

Message folderFileUnwritable(const Error &e)
{
    // Said of the folder: one message stands for every file it refused.
    const Error folder(e.kind, QFileInfo(e.path).absolutePath());
    if (e.refusal == Refusal::DiskFull)
        return { aboutStore(QStringLiteral("同步文件夹 %1 所在的磁盘已满，文档写不进去。请腾出"
                                           "磁盘空间。数据库中的文档没有受影响；Tavrin 会隔"
                                           "一会儿自动再试，有了空间就会补上所有改动。"),
                            folder),
                 e.detail };
    if (e.refusal == Refusal::ReadOnly)
        return { aboutStore(QStringLiteral("同步文件夹 %1 现在不能写入（只读，或者没有写入"
                                           "权限），文档写不进去。请让这个文件夹可以写入。"
                                           "数据库中的文档没有受影响；Tavrin 会隔一会儿自动"
                                           "再试，可以写入后就会补上所有改动。"),
                            folder),
                 e.detail };
    return { aboutStore(QStringLiteral("无法写入或删除同步文件夹中的文件 %1。请确认磁盘没有满、"
                                       "文件夹可以写入；数据库中的文档没有受影响，Tavrin "
                                       "会隔一会儿自动再试。"),
                        e),
             e.detail };
}

Message backupFailed(const Error &e)
{
    if (e.refusal == Refusal::DiskFull)
        return { aboutStore(QStringLiteral("磁盘已满，备份 %1 没有写成。请腾出磁盘空间；"
                                           "文档照常保存，Tavrin 明天会再备份。"),
                            e),
                 e.detail };
    return { aboutStore(QStringLiteral("备份 %1 没有写成。文档照常保存，Tavrin 明天会再试。"), e),
             e.detail };
}

Message folderMassDelete(const Error &e)
{
    const QStringList counts = e.detail.split(u' ');
    const qsizetype kept = counts.value(0).toLongLong();
    const qsizetype back = counts.value(1).toLongLong();
    QString text = QStringLiteral("同步文件夹 %1 中一下子少了 %2 个文件。为了安全，Tavrin 没有删除"
                                  "对应的文档：这 %2 篇文档都还在数据库中，")
                       .arg(QDir::toNativeSeparators(e.path))
                       .arg(kept + back);
    if (back > 0)
        text += QStringLiteral("其中 %1 篇在看出是成批删除之前已被删除，现已从回收站放回，文件也已"
                               "写回；其余 %2 篇没有删除。")
                    .arg(back)
                    .arg(kept);
    else
        text += QStringLiteral("一篇也没有删除。");
    text += QStringLiteral("\n\n是：把这些文档写回同步文件夹（另一台电脑也会重新得到它们）。\n"
                           "否：删除这些文档（会再问一次；删除的文档放进回收站）。");
    return { text, {} };
}

Message savedAsNewNote(const Error &e)
{
    return { QStringLiteral("数据库文件 %1 中的文档 %2 打开后被其他程序改动过。为了不覆盖它，"
                            "当前文本已另存为新文档 %3。请比较这两份文本，删除不需要的那一份。")
                 .arg(QDir::toNativeSeparators(QFileInfo(e.path).absoluteFilePath()), e.note,
                      e.detail),
             {} };
}

// What each kind says, one row a kind in the kinds' order.
constexpr ErrorRow ErrorRows[] = {
    { Kind::None, Shape::Nothing },
    { Kind::StoreMissing, Shape::Store,
      u"找不到数据库文件 %1。请把数据库文件放回这里，"
      u"或者用 --store 指定另一个，再启动 Tavrin。" },
    { Kind::StoreNotAFile, Shape::Store,
      u"数据库文件 %1 不是一个文件。请把它移走或改名，"
      u"或者用 --store 指定另一个数据库文件，再启动 Tavrin。" },
    { Kind::StoreUnopenable, Shape::Refused, u"无法打开数据库文件 %1。", u"再启动 Tavrin。" },
    { Kind::StoreNotADatabase, Shape::Store,
      u"%1 不是 Tavrin 能用的数据库，可能已损坏，"
      u"或者是别的文件。Tavrin 没有改动它。请用备份替换它，"
      u"或者用 --store 指定另一个数据库文件，再启动 Tavrin。" },
    { Kind::StoreInUse, Shape::Store,
      u"数据库文件 %1 正被其他程序占用。"
      u"请关闭正在使用它的程序，再启动 Tavrin。" },
    { Kind::StoreWithoutTable, Shape::Store,
      u"数据库文件 %1 没有文档表 allfiles，"
      u"不是 Tavrin 的数据库。Tavrin 没有改动它。"
      u"请换成 Tavrin 的数据库文件，再启动 Tavrin。" },
    { Kind::StoreTableUnreadable, Shape::Refused, u"无法读取数据库文件 %1 的文档表 allfiles。",
      u"再启动 Tavrin。" },
    // The detail here is ours: the names of the missing columns.
    { Kind::StoreMissingColumns, Shape::StoreOnly,
      u"数据库文件 %1 的文档表 allfiles 缺少列 %2，"
      u"Tavrin 无法使用它，也没有改动它。"
      u"请换成完整的 Tavrin 数据库文件，再启动 Tavrin。" },
    { Kind::StoreWithoutRowid, Shape::Store,
      u"数据库文件 %1 的文档表 allfiles 是 WITHOUT ROWID 表，"
      u"Tavrin 无法打开或保存其中的文本，也没有改动它。"
      u"请把这张表复制成一张普通的表（去掉 WITHOUT ROWID），"
      u"或者用 --store 指定另一个数据库文件，再启动 Tavrin。" },
    { Kind::StoreUnusable, Shape::Refused, u"数据库文件 %1 无法使用。", u"再启动 Tavrin。" },
    { Kind::StoreUncreatable, Shape::Store,
      u"无法建立数据库文件 %1。"
      u"请让它所在的文件夹可以写入，再启动 Tavrin。" },
    { Kind::StoreFolderBlocked, Shape::Own, {}, {}, storeFolderBlocked },
    { Kind::StoreListUnreadable, Shape::Refused, u"无法读取数据库文件 %1 的文档列表。",
      u"再启动 Tavrin。" },
    { Kind::StoreFolderUnusable, Shape::Store,
      u"无法进入数据库文件 %1 所在的文件夹。"
      u"请确认这个文件夹存在并且可以打开，再启动 Tavrin。" },
    { Kind::StoreOpenElsewhere, Shape::StoreOnly, u"%1 已经在另一个 Tavrin 窗口中打开。" },
    { Kind::StoreUnguarded, Shape::Store,
      u"无法为数据库文件 %1 建立锁文件，Tavrin 不能确认"
      u"它没有在另一个 Tavrin 窗口中打开，所以没有打开它。"
      u"请让下面列出的文件夹之一可以写入，再启动 Tavrin。" },
    { Kind::StoreCompanionLinked, Shape::AtPath,
      u"数据库文件旁边的 %1 是一个链接，不是 SQLite 自己的日志文件。Tavrin 不通过链接写入，"
      u"所以没有打开数据库；数据库文件本身没有损坏，也没有改动。请看看这个链接指向哪里，"
      u"把它移走（如果它指向的正是上次留下的日志文件，就把那个文件移到这个位置），"
      u"再启动 Tavrin。" },
    { Kind::Statement, Shape::Refused, u"数据库文件 %1 操作失败。", u"然后再试一次。" },
    { Kind::NoFreeKey, Shape::Refused, u"数据库文件 %1 操作失败。", u"然后再试一次。" },
    { Kind::ListRead, Shape::Refused,
      u"数据库文件 %1 的文档列表没有刷新，"
      u"列表显示的是之前的内容。",
      u"列表会在下次保存时刷新。" },
    { Kind::NoteRead, Shape::Refused,
      u"无法从数据库文件 %1 读取所选文本，"
      u"编辑器里仍是原来的文本。",
      u"然后再打开它。" },
    { Kind::NoteGone, Shape::Store,
      u"所选的文本已不在数据库文件 %1 中，可能已被其他程序"
      u"删除。列表已经刷新，编辑器里仍是原来的文本，没有改动。"
      u"请在列表中另选一篇。" },
    { Kind::NoteSave, Shape::Own, {}, {}, noteSave },
    { Kind::NoteDelete, Shape::Refused, u"当前文本没有从数据库文件 %1 删除。", u"然后再删除。" },
    { Kind::NotePin, Shape::Refused,
      u"当前文本的置顶没有改变：数据库文件 %1 没有写入，文本和列表都和原来一样。",
      u"然后再试一次（Ctrl+T）。" },
    { Kind::PdfUnwritable, Shape::AtPath,
      u"没有导出 PDF：无法写入文件 %1。请换一个文件夹或文件名再导出。" },
    { Kind::StoreClear, Shape::Refused, u"无法清空数据库文件 %1，没有导入任何文件。",
      u"然后再重建。" },
    { Kind::FindRead, Shape::Refused, u"无法在数据库文件 %1 中查找。", u"然后再查找。" },
    { Kind::NoteNotListed, Shape::Plain, u"找到的文档已不在列表中，可能已被其他程序删除。" },
    { Kind::FileNotRegular, Shape::Own, {}, {}, importFile },
    { Kind::FileUnopenable, Shape::Own, {}, {}, importFile },
    { Kind::FileUnreadable, Shape::Own, {}, {}, importFile },
    { Kind::ImportQuery, Shape::Own, {}, {}, importFile },
    { Kind::ImportInsert, Shape::Own, {}, {}, importFile },
    { Kind::FileNameNotUtf8, Shape::Own, {}, {}, importFile },
    { Kind::StoreReadOnly, Shape::StoreOnly,
      u"数据库文件 %1 只能读取：文档可以查看，但不能保存、删除或"
      u"导入。要修改文档，请关闭 Tavrin，让这个文件和它所在的"
      u"文件夹可以写入，再启动 Tavrin。" },
    { Kind::StoreColumnsNotText, Shape::Own, {}, {}, columnsNotText },
    { Kind::StoreDuplicateKeys, Shape::Listed,
      u"数据库文件 %1 的文档表 allfiles 中，这些文档名不止一行；"
      u"每一行仍按自己的内容显示和保存。如果不需要重复的行，"
      u"请删除多余的那一行：\n%2" },
    { Kind::StoreDamaged, Shape::Own, {}, {}, storeDamaged },
    { Kind::StoreUnchecked, Shape::Refused,
      u"暂时无法检查数据库文件 %1 是否完好。这不表示它已损坏，文档照常保存。",
      u"Tavrin 会自动再检查。" },
    { Kind::SaveNotVerified, Shape::Own, {}, {}, saveNotVerified },
    { Kind::SavedAsNewNote, Shape::Own, {}, {}, savedAsNewNote },
    { Kind::TrashRead, Shape::Refused, u"无法读取数据库文件 %1 中的回收站。",
      u"然后再打开回收站。" },
    { Kind::TrashRestore, Shape::Own, {}, {}, trashRestore },
    { Kind::TrashRemove, Shape::Refused, u"没有从数据库文件 %1 的回收站删除。", u"然后再删除。" },
    { Kind::TrashItemGone, Shape::Plain, u"这一项已不在回收站中。" },
    { Kind::TrashNotKept, Shape::Refused, u"当前文本不能放进数据库文件 %1 的回收站，没有删除。",
      u"然后再删除。" },
    { Kind::HistoryRead, Shape::Refused, u"无法读取数据库文件 %1 中当前文本的历史版本。",
      u"然后再打开历史版本。" },
    { Kind::StateFolderUnusable, Shape::AtPath,
      u"无法使用文件夹 %1，没有保存的文本不能另存恢复副本，"
      u"程序意外结束时会丢失。请让这个文件夹可以写入，再启动 Tavrin。" },
    { Kind::StateFolderBlocked, Shape::Own, {}, {}, stateFolderBlocked },
    { Kind::RecoveryUnwritable, Shape::AtPath,
      u"无法写入恢复副本 %1，窗口没有关闭。文本仍在编辑器中，没有丢失。" },
    { Kind::RecoveryUnreadable, Shape::AtPath,
      u"恢复副本 %1 无法完整读出，上次没有保存的文本没有放回编辑器。"
      u"Tavrin 把这个文件原样保留在这里，没有删除。" },
    { Kind::NotesFolderStatesUnusable, Shape::Store,
      u"无法使用文件 %1，它记录同步文件夹与数据库上次一致时的"
      u"内容。同步文件夹已停用；请检查这个文件和它所在的"
      u"文件夹，再重新启动 Tavrin。" },
    { Kind::NotesFolderUnusable, Shape::Store,
      u"无法使用同步文件夹 %1。请确认它存在并且可以读写，"
      u"再在“笔记”菜单中重新选择它。" },
    { Kind::NotesFolderNotEmpty, Shape::StoreOnly,
      u"文件夹 %1 里已经有别的文件，它不是 Tavrin 的同步文件夹。"
      u"为了不把这些文件当成文档（在 Tavrin 中删除文档时会删除"
      u"它们），Tavrin 没有使用它。请选择一个空文件夹，或者"
      u"另一台电脑上已经同步过来的同步文件夹。" },
    { Kind::NotesFolderMissing, Shape::Store,
      u"同步文件夹 %1 或其中的标记文件 .tavrin-folder 不见了"
      u"（也许磁盘没有挂载，或者文件夹还没有同步过来）。"
      u"Tavrin 不会因此删除任何文档，文件夹回来后会继续同步。" },
    { Kind::NotesFolderMassDelete, Shape::Own, {}, {}, folderMassDelete },
    { Kind::NotesFolderFileUnwritable, Shape::Own, {}, {}, folderFileUnwritable },
    { Kind::NotesFolderSkipped, Shape::Listed,
      u"同步文件夹 %1 中的这些文件没有放进数据库（不是文本、"
      u"大于 16 MB、是链接或文件夹，或者名字无法使用）：\n%2" },
    { Kind::NotesFolderKeptBoth, Shape::Listed,
      u"这些文档在数据库和同步文件夹 %1 中被改成了不同的内容。"
      u"两份都已保留：同步文件夹中的那份另存为箭头后面的"
      u"新文档。请比较每两份文本，删除不需要的那一份。\n%2" },
    { Kind::NotesFolderOwnTextMoved, Shape::Listed,
      u"这些文档在这台电脑和另一台电脑上被改成了不同的内容（同步文件夹 %1）。"
      u"两份都已保留：另一台电脑的文本留在原来的文档中，这台电脑上的文本移到了"
      u"箭头后面的新文档。请比较每两份文本，删除不需要的那一份。\n%2" },
    { Kind::NotesFolderStoreUnreadable, Shape::Refused,
      u"同步文件夹暂时没有同步：无法读取数据库文件 %1。", u"Tavrin 会自动再试。" },
    { Kind::BackupFolderUnusable, Shape::Store,
      u"无法使用备份文件夹 %1，这次没有备份。请让它是一个属于你的文件夹（不是链接），"
      u"Tavrin 明天会再试。" },
    { Kind::BackupFailed, Shape::Own, {}, {}, backupFailed },
    { Kind::BackupCheckFailed, Shape::Store,
      u"备份 %1 没有通过检查（不完整或已损坏），已经删除。"
      u"文档照常保存，Tavrin 明天会再备份。" },
    { Kind::BackupRestore, Shape::Refused, u"没有用备份替换数据库文件 %1 中的文档，文档没有改动。",
      u"然后再恢复。" },
    { Kind::ImportUnknownSource, Shape::Store,
      u"%1 不是 Tavrin 认得的笔记文件或文件夹，没有导入。请选择 CherryTree、Gnote、Zim 或 "
      u"Evernote 的文件，或者放着 .txt/.md 文件的文件夹。" },
    { Kind::ImportSourceUnreadable, Shape::Store,
      u"无法读取 %1，没有导入。请确认它完整并且可以读取，再导入。" },
    { Kind::ImportItemUnreadable, Shape::Store, u"%1 中有一项无法读取，没有导入；请检查它。" },
};

constexpr bool rowsInKindsOrder()
{
    for (std::size_t i = 0; i < std::size(ErrorRows); ++i) {
        if (ErrorRows[i].kind != Kind(i)
            || (ErrorRows[i].shape == Shape::Own) != bool(ErrorRows[i].own))
            return false;
    }
    return true;
}
static_assert(rowsInKindsOrder(), "one row a kind, in the kinds' order");
static_assert(std::size(ErrorRows) == std::size_t(Kind::Count), "every kind has its row");

Message compose(const ErrorRow &row, const Error &e)
{
    // The engine's (or the system's) own words are for the details; the line above them says
    // in ours what happened and what to do.
    const QString pattern = row.pattern.toString();
    switch (row.shape) {
    case Shape::Nothing:
        return {};
    case Shape::Plain:
        return { pattern, e.detail };
    case Shape::AtPath:
        return { pattern.arg(QDir::toNativeSeparators(e.path)), e.detail };
    case Shape::Store:
        return { aboutStore(pattern, e), e.detail };
    case Shape::StoreOnly:
        return { aboutStore(pattern, e), {} };
    case Shape::Listed:
        return { aboutStore(pattern, Error(e.kind, e.path, firstLines(e.detail))), {} };
    case Shape::Refused:
        return { refused(pattern, e, row.again.toString()), e.detail };
    case Shape::Own:
        return row.own(e);
    }
    return {};
}

} // namespace

QString question(Dialogs::Question question)
{
    switch (question) {
    case Dialogs::Question::DeleteNote:
        return QStringLiteral("是否真要删除当前文本？");
    case Dialogs::Question::RemoveFromTrash:
        return QStringLiteral("从回收站彻底删除这一项吗？删除后不能恢复。");
    case Dialogs::Question::DeleteVanishedNotes:
        return QStringLiteral("真的要删除文件消失了的这些文档吗？它们会放进回收站，"
                              "同步文件夹中也不再有它们。");
    case Dialogs::Question::EmptyTrash:
        return QStringLiteral("清空回收站吗？其中的全部文档和文本都会彻底删除，不能恢复。");
    case Dialogs::Question::RestoreBackup:
        return QStringLiteral("用这份备份中的文档替换现在的全部文档吗？\n\n"
                              "替换前，现在的文档会先另存为一份备份；要撤销，恢复那一份即可。");
    case Dialogs::Question::DeleteForGood:
        return QStringLiteral("仍然彻底删除当前文本吗？删除后不能恢复。");
    case Dialogs::Question::StopNotesFolder:
        return QStringLiteral("停止同步这个文件夹吗？\n\n文件夹里的文件会留在原处，"
                              "之后的改动不再写入文件夹，也不再从文件夹读回。");
    case Dialogs::Question::CloseUnsaved:
        return QStringLiteral("当前文本没有保存。仍然关闭吗？\n\n"
                              "文本会留在恢复副本中，下次启动时放回编辑框。");
    }
    return {};
}

QString restored(qsizetype count, const QStringList &newKeys)
{
    const QString some = newKeys.mid(0, 3).join(QStringLiteral("、"))
        + (newKeys.size() > 3 ? QStringLiteral(" 等") : QString());
    if (count == 1)
        return newKeys.isEmpty() ? QStringLiteral("已恢复 1 项。")
                                 : QStringLiteral("已恢复为新文档 %1。").arg(some);
    if (newKeys.isEmpty())
        return QStringLiteral("已恢复 %1 项。").arg(count);
    return QStringLiteral("已恢复 %1 项，其中 %2 项已恢复为新文档 %3。")
        .arg(count)
        .arg(newKeys.size())
        .arg(some);
}

QString notice(Dialogs::Notice notice)
{
    switch (notice) {
    case Dialogs::Notice::TextRecovered:
        return QStringLiteral("上次没有保存的文本已经恢复。");
    }
    return {};
}

QString status(StatusLine::Note note, const Error &why)
{
    switch (note) {
    case StatusLine::Note::MovedToTrash:
        return QStringLiteral("已移到回收站（Ctrl+Shift+T 可以恢复）");
    case StatusLine::Note::NothingKept:
        return QStringLiteral("无法写入历史版本和回收站，旧文本不会保留。");
    case StatusLine::Note::FollowedStore:
        return QStringLiteral("已显示别处保存的新内容");
    case StatusLine::Note::RecoveryUnwritable: {
        // Short enough for the status bar at the window's first size.
        const QString reason = whyUnwritten(why);
        return QStringLiteral("无法写入恢复副本%1，请尽快保存（Ctrl+S）")
            .arg(reason.isEmpty() ? QString() : QStringLiteral("（%1）").arg(reason));
    }
    case StatusLine::Note::RecoveryKeptAgain:
        return QStringLiteral("恢复副本已重新写入");
    }
    return {};
}

Message error(const Error &e)
{
    const auto at = std::size_t(e.kind);
    if (at >= std::size(ErrorRows))
        return { aboutStore(QStringLiteral("数据库文件 %1 操作失败。"), e), e.detail };
    return compose(ErrorRows[at], e);
}

Message importFromDone(const ImportReport &report)
{
    QString text;
    if (report.unreadable)
        text = error(*report.unreadable).text;
    else
        text = (report.cancelled ? QStringLiteral("导入已取消，已经导入 %1 篇文档。")
                                 : QStringLiteral("已导入 %1 篇文档。"))
                   .arg(report.imported.size());
    if (report.failure)
        text += u'\n' + error(report.failure->as(Error::Kind::NoteSave)).text;
    if (!report.skipped.empty()) {
        text += QStringLiteral("\n\n以下 %1 项没有导入：").arg(report.skipped.size());
        const std::size_t listed = std::min(report.skipped.size(), MaxListedFailures);
        for (std::size_t i = 0; i < listed; ++i)
            text += u'\n' + importSkipLine(report.skipped[i].name, report.skipped[i].why);
        if (report.skipped.size() > listed)
            text += QStringLiteral("\n……另有 %1 项。").arg(report.skipped.size() - listed);
    }
    if (!report.imported.empty())
        text += QStringLiteral("\n\n撤销导入吗？选“是”，刚导入的文档会全部移到回收站。");
    return { text, {} };
}

QString importMissing(const QString &path)
{
    return QStringLiteral("找不到要导入的 %1。\n").arg(QDir::toNativeSeparators(path));
}

QString importSkipLine(const QString &name, const Error &why)
{
    const QString reason = why.detail.isEmpty() ? error(why).text : why.detail;
    return QStringLiteral("跳过 %1：%2").arg(name, reason);
}

Message rebuildDone(const ImportReport &report)
{
    const qsizetype earlier = qsizetype(report.cleared.size());
    const qsizetype imported = qsizetype(report.imported.size());
    const QString went = report.clearCut
        ? QStringLiteral("\n\n已经有 %1 篇原有的文档移到了回收站（笔记 → 回收站…）。").arg(earlier)
        : QStringLiteral("\n\n重建前的 %1 篇文档都移到了回收站（笔记 → 回收站…）。").arg(earlier);
    Message message;
    if (report.clearFailure) {
        message = error(report.clearFailure->as(Error::Kind::StoreClear));
        if (earlier > 0)
            message.text += went;
    } else {
        message = importDone(modData::syncReportOf(report));
        const QString done = QStringLiteral("完成！");
        const QString head = report.cancelled
            ? QStringLiteral("重建已取消，已经导入 %1 篇文档。").arg(imported)
            : done;
        message.text.replace(0, done.size(), earlier > 0 ? head + went : head);
    }
    if (earlier > 0)
        message.text += imported > 0
            ? QStringLiteral(
                  "\n\n放回吗？选“是”，这 %1 篇文档放回原处，重建导入的 %2 篇移到回收站。")
                  .arg(earlier)
                  .arg(imported)
            : QStringLiteral("\n\n放回吗？选“是”，这 %1 篇文档放回原处。").arg(earlier);
    return message;
}

Message backupRestored(qint64 notes, const QString &undoStamp)
{
    return { QStringLiteral("已经恢复备份，现在共有 %1 篇文档。\n\n"
                            "恢复前的文档另存为备份 %2；要撤销这次恢复，恢复那一份即可。")
                 .arg(notes)
                 .arg(undoStamp),
             {} };
}

Message importDone(const modData::SyncReport &report)
{
    Message message { QStringLiteral("完成！"), {} };
    if (report.failures.empty())
        return message;
    message.text += QStringLiteral("\n\n以下文件未导入：");
    const std::size_t listed = std::min(report.failures.size(), MaxListedFailures);
    for (std::size_t i = 0; i < listed; ++i) {
        const modData::ImportFailure &f = report.failures[i];
        message.text += QStringLiteral("\n%1：%2。").arg(f.name, importReason(f.error));
    }
    if (report.failures.size() > listed)
        message.text
            += QStringLiteral("\n……另有 %1 个文件未导入。").arg(report.failures.size() - listed);
    // Every file's own reason, for whoever looks into it.
    QStringList details;
    for (const modData::ImportFailure &f : report.failures) {
        if (!f.error.detail.isEmpty())
            details << QStringLiteral("%1: %2").arg(f.name, f.error.detail);
    }
    message.details = details.join(u'\n');
    return message;
}

QString commandLineFault(CommandLineFault fault, const QString &what)
{
    QString why;
    switch (fault) {
    case CommandLineFault::UnknownOptions:
        why = QStringLiteral("未知的选项 %1。").arg(what);
        break;
    case CommandLineFault::MissingValue:
        why = QStringLiteral("选项 %1 后面缺少参数。").arg(what);
        break;
    case CommandLineFault::SurplusArguments:
        why = QStringLiteral("多余的参数 %1（数据库文件请用 --store 指定）。").arg(what);
        break;
    case CommandLineFault::StoreWithoutFile:
        why = QStringLiteral("选项 --store 需要一个文件名。");
        break;
    case CommandLineFault::ExclusiveOptions:
        why = QStringLiteral("选项 %1 不能一起使用。").arg(what);
        break;
    case CommandLineFault::FindWithoutWords:
        why = QStringLiteral("选项 --find 后面缺少要查找的词。");
        break;
    case CommandLineFault::NewWithoutText:
        why = QStringLiteral("选项 --new 需要要保存的文本（或“-”，从标准输入读取）。");
        break;
    }
    return QStringLiteral("tavrin：%1\n请用 tavrin --help 查看可用的选项。\n").arg(why);
}

QString helpIntro()
{
    return QStringLiteral("用法：tavrin [选项]\n"
                          "Tavrin：简短文本笔记的编辑器。\n\n"
                          "数据库文件：--store 指定的文件；否则程序所在文件夹中的 db.mdb；\n"
                          "否则用户自己的 ~/.local/share/tavrin/db.mdb（第一次启动时新建）。\n\n"
                          "选项：\n");
}

QString noDisplay()
{
    return QStringLiteral(
        "tavrin：没有可用的显示，无法打开窗口（请在图形桌面中启动，或设置 DISPLAY 或 "
        "WAYLAND_DISPLAY）。\n");
}

QString noWaylandPlugin()
{
    return QStringLiteral(
        "tavrin：Qt 的 Wayland 插件没有安装，无法在这个 Wayland 桌面上打开窗口。请安装软件包 "
        "qt6-wayland；或者在有 X 显示（DISPLAY）的环境中启动，例如 XWayland。\n");
}

QString shellError(const Error &e)
{
    QString text = error(e).text;
    text.replace(u'\n', u' ');
    return QStringLiteral("tavrin：%1\n").arg(text);
}

QString newNoteRefused(const Error &e)
{
    if (e.kind != Kind::NoteSave)
        return shellError(e);
    return QStringLiteral("tavrin：%1\n")
        .arg(refused(QStringLiteral("文本没有保存为数据库文件 %1 中的新文档。"), e,
                     QStringLiteral("然后再试一次。")));
}

QString noSuchKey(const QString &key)
{
    return QStringLiteral("tavrin：没有键为 %1 的文档。\n").arg(key);
}

QString stdinNotUtf8()
{
    return QStringLiteral("tavrin：标准输入不是 UTF-8 文本，没有保存。\n");
}

QString folderWriting(qsizetype filesWritten)
{
    return QStringLiteral("正在写入同步文件夹：%1 个文件").arg(filesWritten);
}

QString folderSynced(const notesFolder::SyncReport &report, const QString &folder)
{
    if (report.folderMissing)
        return QStringLiteral("同步文件夹不见了，等它回来");
    if (report.heldDeletes > 0)
        return QStringLiteral("同步文件夹中少了 %1 个文件，对应的文档没有删除，等你选择")
            .arg(report.heldDeletes);
    if (report.deletesWaiting > 0)
        return QStringLiteral("同步文件夹中有 %1 个文件消失了，等它们删完再核对")
            .arg(report.deletesWaiting);
    if (report.errors.empty())
        return QStringLiteral("已同步：%1").arg(QDir::toNativeSeparators(folder));
    // Not in step: what is left is tried again by itself.
    switch (report.errors.front().refusal) {
    case Refusal::DiskFull:
        return QStringLiteral("同步文件夹所在的磁盘已满，稍后自动再试");
    case Refusal::ReadOnly:
        return QStringLiteral("同步文件夹不能写入，稍后自动再试");
    case Refusal::Locked:
        return QStringLiteral("数据库正被其他程序占用，稍后自动再试");
    default:
        return QStringLiteral("同步没有完成，稍后自动再试");
    }
}

} // namespace tavrin::messages
