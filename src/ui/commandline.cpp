#include "commandline.h"

#include "messages.h"
#include "store/sqliteversion.h"

#include <QDir>
#include <QtGlobal>
#include <algorithm>

namespace tavrin {

namespace {

struct OptionDesign
{
    const char16_t *names; // short and long names, comma-separated; the last is the long one
    const char16_t *valueName; // null for a switch
    const char16_t *description;
};

// The options tavrin --help lists, in its order.
constexpr OptionDesign Options[] = {
    { u"s,store", u"文件", u"打开这个数据库文件（文件必须已经存在）。" },
    { u"notes-folder", u"文件夹",
      u"这次启动时，每个文档也是这个文件夹中的一个文件，两边的改动互相同步。" },
    { u"new", u"文本",
      u"把文本存为一篇新文档，打印它的键后退出；“-”表示从标准输入读取（UTF-8）。" },
    { u"capture", nullptr, u"打开一个小窗口“新笔记”，按 Esc 或关闭它时把写下的文本存为新文档。" },
    { u"list", nullptr, u"按列表的顺序每行打印一篇文档：键、制表符、标题。" },
    { u"find", nullptr, u"像“查找”一样查找后面的词，按列表的顺序打印找到的文档（同 --list）。" },
    { u"cat", u"键", u"打印这个键的文档的全文。" },
    { u"import", u"路径",
      u"导入另一个笔记程序的文件或文件夹（CherryTree、Gnote、Zim、Evernote，或放着 .txt/.md "
      u"文件的文件夹），每导入一篇打印一行（同 --list），跳过的打印到标准错误。" },
    { u"h,help", nullptr, u"显示这段帮助并退出。" },
    { u"v,version", nullptr, u"显示 Tavrin、Qt 和 SQLite 的版本并退出。" },
};

// QGuiApplication's and QApplication's own options: with a value, then switches.
constexpr const char16_t *QtValueOptions[] = { u"platform",      u"platformpluginpath",
                                               u"platformtheme", u"plugin",
                                               u"qmljsdebugger", u"qwindowgeometry",
                                               u"geometry",      u"qwindowicon",
                                               u"icon",          u"qwindowtitle",
                                               u"title",         u"display",
                                               u"name",          u"session",
                                               u"style",         u"stylesheet" };
constexpr const char16_t *QtSwitches[]
    = { u"reverse", u"widgetcount", u"nograb", u"dograb", u"sync" };

QStringList NamesOf(const OptionDesign &o)
{
    return QString::fromUtf16(o.names).split(u',');
}

// Columns on a terminal: CJK characters take two.
int TerminalWidth(const QString &text)
{
    int width = 0;
    for (const QChar c : text)
        width += c.unicode() >= 0x1100 ? 2 : 1;
    return width;
}

// As the user writes it: -s, --store.
QString Dashed(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

} // namespace

CommandLine::CommandLine(const QStringList &arguments)
{
    // "-platform offscreen", as Qt writes its own options, not "-p -l -a ...".
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionDesign &o : Options) {
        QCommandLineOption option(NamesOf(o), QString::fromUtf16(o.description));
        if (o.valueName)
            option.setValueName(QString::fromUtf16(o.valueName));
        m_parser.addOption(option);
    }
    for (const char16_t *name : QtValueOptions) {
        QCommandLineOption option(QString::fromUtf16(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
    }
    for (const char16_t *name : QtSwitches) {
        QCommandLineOption option(QString::fromUtf16(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
    }

    auto fail = [this](messages::CommandLineFault fault, const QString &what = {}) {
        m_exitCode = 2;
        m_output = messages::commandLineFault(fault, what);
    };
    if (!m_parser.parse(arguments)) {
        const QStringList unknown = m_parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            QStringList shown;
            for (const QString &name : unknown)
                shown << Dashed(name);
            fail(messages::CommandLineFault::UnknownOptions, shown.join(QStringLiteral("、")));
        } else {
            // The one other failure: the last option lacks its value.
            fail(messages::CommandLineFault::MissingValue, arguments.last());
        }
        return;
    }
    // At most one thing to do instead of the window.
    constexpr std::pair<const char16_t *, Mode> Modes[] = {
        { u"new", Mode::New },   { u"capture", Mode::Capture }, { u"list", Mode::List },
        { u"find", Mode::Find }, { u"cat", Mode::Cat },         { u"import", Mode::Import },
    };
    QStringList modes;
    for (const auto &[name, mode] : Modes) {
        if (m_parser.isSet(QString::fromUtf16(name))) {
            modes << Dashed(QString::fromUtf16(name));
            m_mode = mode;
        }
    }
    if (modes.size() > 1) {
        fail(messages::CommandLineFault::ExclusiveOptions, modes.join(QStringLiteral("、")));
        return;
    }
    if (m_mode == Mode::Find && m_parser.positionalArguments().isEmpty()) {
        fail(messages::CommandLineFault::FindWithoutWords);
        return;
    }
    if (m_mode == Mode::New && modeValue().isEmpty()) {
        fail(messages::CommandLineFault::NewWithoutText);
        return;
    }
    if (m_mode != Mode::Find && !m_parser.positionalArguments().isEmpty()) {
        fail(messages::CommandLineFault::SurplusArguments,
             m_parser.positionalArguments().join(u' '));
        return;
    }
    // "--store=" must not quietly mean the default store.
    if (m_parser.isSet(QStringLiteral("store")) && store().isEmpty()) {
        fail(messages::CommandLineFault::StoreWithoutFile);
        return;
    }
    if (m_parser.isSet(QStringLiteral("help"))) {
        m_exitCode = 0;
        m_output = helpText();
    } else if (m_parser.isSet(QStringLiteral("version"))) {
        m_exitCode = 0;
        m_output = versionText();
    }
}

QString CommandLine::modeValue() const
{
    switch (m_mode) {
    case Mode::New:
        return m_parser.value(QStringLiteral("new"));
    case Mode::Cat:
        return m_parser.value(QStringLiteral("cat"));
    case Mode::Import:
        return m_workingFolder.absoluteFilePath(m_parser.value(QStringLiteral("import")));
    default:
        return {};
    }
}

QString CommandLine::store() const
{
    return m_parser.value(QStringLiteral("store"));
}

QString CommandLine::notesFolder() const
{
    const QString folder = m_parser.value(QStringLiteral("notes-folder"));
    return folder.isEmpty() ? QString() : QDir::cleanPath(m_workingFolder.absoluteFilePath(folder));
}

QString CommandLine::helpText() const
{
    QStringList columns;
    int width = 0;
    for (const OptionDesign &o : Options) {
        QStringList shown;
        for (const QString &name : NamesOf(o))
            shown << Dashed(name);
        QString column = shown.join(QStringLiteral(", "));
        if (o.valueName)
            column += QStringLiteral(" <%1>").arg(QString::fromUtf16(o.valueName));
        width = std::max(width, TerminalWidth(column));
        columns << column;
    }
    QString text = messages::helpIntro();
    for (qsizetype i = 0; i < columns.size(); ++i)
        text += QStringLiteral("  ") + columns.at(i)
            + QString(width + 2 - TerminalWidth(columns.at(i)), u' ')
            + QString::fromUtf16(Options[i].description) + u'\n';
    return text;
}

QString CommandLine::versionText()
{
    return QStringLiteral("Tavrin " TAVRIN_VERSION "\nQt %1\nSQLite %2\n")
        .arg(QString::fromLatin1(qVersion()), sqliteVersion());
}

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace tavrin
