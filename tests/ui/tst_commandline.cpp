// The command line: the real program run with no display at all for --help, --version, the
// mistakes that end it and a start that needs a window, and the parser's reading of --store
// beside Qt's own options.

#include "store/schema.h"
#include "store/sqliteversion.h"
#include "ui/commandline.h"
#include "ui/messages.h"
#include "ui/notesfoldersetting.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrin;

namespace {

// What one run of the program left behind, gathered before its temporary home is deleted.
struct Ended
{
    // -1 stands for a crash, so it cannot match the 0, 1 or 2 that the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
    QStringList left; // what is in its home and working folder afterwards
};

// The program with no display of any kind, on platform (Qt's default when empty), in a home of
// its own in case it started after all.
// waylandDisplay: a Wayland display's name to set (one no compositor serves).
std::optional<Ended> RunWithoutDisplay(const QStringList &arguments, const QString &platform = {},
                                       const QString &binary = QStringLiteral(TAVRIN_BINARY),
                                       const QString &waylandDisplay = {})
{
    QTemporaryDir home;
    if (!home.isValid())
        return std::nullopt;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR" })
        env.remove(QString::fromLatin1(name));
    if (!platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!waylandDisplay.isEmpty()) {
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    }
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(home.path());
    program.start(binary, arguments);
    if (!program.waitForFinished(30000))
        return std::nullopt;
    Ended ended;
    ended.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    ended.out = QString::fromUtf8(program.readAllStandardOutput());
    ended.err = QString::fromUtf8(program.readAllStandardError());
    ended.left
        = QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    return ended;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void withoutDisplay_data();
    void withoutDisplay();
    void needsDisplay_data();
    void needsDisplay();
    void waylandPluginMissing_data();
    void waylandPluginMissing();
    void store_data();
    void store();
    void notesFolder();
    void notesFolderSetting();
    void importFromShell();
};

// Status 0 goes with text on stdout and an empty stderr, status 2 with the reverse. An empty list
// in a row is itself a demand: that stream must be empty.
void TestCommandLine::withoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out"); // pieces of stdout; all of it when it is one line
    QTest::addColumn<QStringList>("err"); // pieces of stderr

    // Given as one piece, so it is compared in full, down to the last line break; Qt and SQLite
    // versions are asked for at run time and need no update here.
    const QString version = QStringLiteral("Tavrin 0.5\nQt %1\nSQLite %2\n")
                                .arg(QString::fromLatin1(qVersion()), sqliteVersion());
    const QStringList help { QStringLiteral("用法：tavrin"), QStringLiteral("-s, --store <文件>"),
                             QStringLiteral("-h, --help"), QStringLiteral("-v, --version") };
    // Added to each mistake's own message, so that the user is always pointed to the help.
    const QStringList hint { QStringLiteral("tavrin --help") };
    QTest::newRow("--version") << QStringList { QStringLiteral("--version") } << 0
                               << QStringList { version } << QStringList();
    QTest::newRow("-v") << QStringList { QStringLiteral("-v") } << 0 << QStringList { version }
                        << QStringList();
    QTest::newRow("--help") << QStringList { QStringLiteral("--help") } << 0 << help
                            << QStringList();
    // Qt's option and its value must be skipped, not reported as unknown, and naming a platform
    // that needs a display must not keep the help from being shown.
    QTest::newRow("-h after Qt's own option")
        << QStringList { QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("-h") }
        << 0 << help << QStringList();
    QTest::newRow("unknown option")
        << QStringList { QStringLiteral("--bogus") } << 2 << QStringList()
        << (QStringList { QStringLiteral("未知的选项 --bogus") } + hint);
    // A mistake outweighs a valid request beside it: status 2, and no version on stdout.
    QTest::newRow("unknown option beside --version")
        << QStringList { QStringLiteral("--version"), QStringLiteral("-x") } << 2 << QStringList()
        << (QStringList { QStringLiteral("未知的选项 -x") } + hint);
    QTest::newRow("--store without its file")
        << QStringList { QStringLiteral("--store") } << 2 << QStringList()
        << (QStringList { QStringLiteral("--store 后面缺少参数") } + hint);
    // An empty value after = is not the same as no value, and has its own message.
    QTest::newRow("--store with an empty name")
        << QStringList { QStringLiteral("--store=") } << 2 << QStringList()
        << (QStringList { QStringLiteral("--store 需要一个文件名") } + hint);
    QTest::newRow("a file without --store")
        << QStringList { QStringLiteral("notes.mdb") } << 2 << QStringList()
        << (QStringList { QStringLiteral("多余的参数 notes.mdb") } + hint);
}

void TestCommandLine::withoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);

    const std::optional<Ended> ended = RunWithoutDisplay(arguments);
    QVERIFY(ended);
    // Prints stderr when the status is wrong, which usually tells why.
    QVERIFY2(ended->exitCode == exitCode, qPrintable(ended->err));
    // With one piece the whole output must match; with several, as for the help, each need only
    // occur in it, so other wording may change freely.
    if (out.size() == 1)
        QCOMPARE(ended->out, out.first());
    for (const QString &piece : out)
        QVERIFY2(ended->out.contains(piece), qPrintable(ended->out));
    if (out.isEmpty())
        QCOMPARE(ended->out, QString());
    for (const QString &piece : err)
        QVERIFY2(ended->err.contains(piece), qPrintable(ended->err));
    if (err.isEmpty())
        QCOMPARE(ended->err, QString());
    // Nothing was made: no store in the home, nothing in the folder it ran in.
    QCOMPARE(ended->left, QStringList());
}

// A start that needs the window, on every platform that needs a display, whatever else is wrong
// with it: one line of its own on stderr, status 1, nothing made.
void TestCommandLine::needsDisplay_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("arguments");

    // The empty name leaves the choice to Qt; "wayland;xcb" is a list that Qt tries in order. With
    // two rows for each platform this makes eight.
    for (const char *platform : { "", "xcb", "wayland", "wayland;xcb" }) {
        const char *shown = *platform ? platform : "Qt's default";
        QTest::addRow("%s, the default store", shown)
            << QString::fromLatin1(platform) << QStringList();
        // The store is wrong as well, yet the expected message is the same: the missing display
        // has to be noticed before the store is looked at.
        QTest::addRow("%s, a missing store", shown)
            << QString::fromLatin1(platform)
            << QStringList { QStringLiteral("--store"), QStringLiteral("/nonexistent") };
    }
}

void TestCommandLine::needsDisplay()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, arguments);
    const std::optional<Ended> ended = RunWithoutDisplay(arguments, platform);
    QVERIFY(ended);
    // The whole of stderr is compared, so a line from Qt about a platform plugin that failed to
    // load would also fail the test. It comes before the status, so that a failure shows the text.
    QCOMPARE(ended->err, messages::noDisplay());
    QCOMPARE(ended->exitCode, 1);
    QCOMPARE(ended->out, QString());
    QCOMPARE(ended->left, QStringList());
}

void TestCommandLine::waylandPluginMissing_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("plugin"); // Qt finds its Wayland plugin
    for (const char *platform : { "", "wayland" }) {
        const char *shown = *platform ? platform : "Qt's default";
        QTest::addRow("%s, the plugin there", shown) << QString::fromLatin1(platform) << true;
        QTest::addRow("%s, the plugin missing", shown) << QString::fromLatin1(platform) << false;
    }
}

// On a Wayland desktop (WAYLAND_DISPLAY, no DISPLAY) where Qt finds no Wayland plugin, the start
// says that plugin is missing rather than that there is no display. The plugin is hidden as a
// portable copy's qt.conf would: the program copied beside a qt.conf whose plugin folder has every
// platform plugin of Qt's but the Wayland ones.
void TestCommandLine::waylandPluginMissing()
{
    QFETCH(QString, platform);
    QFETCH(bool, plugin);
    QTemporaryDir deployed;
    QVERIFY(deployed.isValid());
    const QString binary = deployed.filePath(QStringLiteral("tavrin"));
    QVERIFY(QFile::copy(QStringLiteral(TAVRIN_BINARY), binary));
    if (!plugin) {
        const QDir qtPlatforms(QLibraryInfo::path(QLibraryInfo::PluginsPath)
                               + QStringLiteral("/platforms"));
        const QString platforms = deployed.filePath(QStringLiteral("plugins/platforms"));
        QVERIFY(QDir().mkpath(platforms));
        const QStringList all = qtPlatforms.entryList({ QStringLiteral("*.so") }, QDir::Files);
        QVERIFY2(all.contains(QStringLiteral("libqwayland-generic.so")),
                 "the test needs Qt's Wayland plugin installed, to hide it");
        for (const QString &name : all) {
            if (!name.startsWith(QStringLiteral("libqwayland")))
                QVERIFY(QFile::link(qtPlatforms.filePath(name), platforms + u'/' + name));
        }
        QFile conf(deployed.filePath(QStringLiteral("qt.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[Paths]\nPlugins="
                   + QFile::encodeName(deployed.filePath(QStringLiteral("plugins"))) + '\n');
    }
    const std::optional<Ended> ended
        = RunWithoutDisplay({}, platform, binary, QStringLiteral("wayland-tavrin-none"));
    QVERIFY(ended);
    QCOMPARE(ended->err, plugin ? messages::noDisplay() : messages::noWaylandPlugin());
    QCOMPARE(ended->exitCode, 1);
    QCOMPARE(ended->left, QStringList());
}

void TestCommandLine::store_data()
{
    QTest::addColumn<QStringList>("arguments"); // after the program's name
    QTest::addColumn<QString>("store");

    // With no option the store is an empty string, not a default path.
    QTest::newRow("none") << QStringList() << QString();
    QTest::newRow("-s FILE") << QStringList { QStringLiteral("-s"), QStringLiteral("a b.mdb") }
                             << QStringLiteral("a b.mdb");
    QTest::newRow("--store FILE") << QStringList { QStringLiteral("--store"),
                                                   QStringLiteral("/x/n.mdb") }
                                  << QStringLiteral("/x/n.mdb");
    QTest::newRow("--store=FILE") << QStringList { QStringLiteral("--store=n.mdb") }
                                  << QStringLiteral("n.mdb");
    // A restored desktop session starts the program with -session; Qt takes it, not us.
    QTest::newRow("Qt's options around it")
        << QStringList { QStringLiteral("-session"), QStringLiteral("1234"),
                         QStringLiteral("-s"),       QStringLiteral("n.mdb"),
                         QStringLiteral("-reverse"), QStringLiteral("-style"),
                         QStringLiteral("fusion") }
        << QStringLiteral("n.mdb");
}

void TestCommandLine::store()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, store);
    // The list begins with the program's name, as real arguments do; the rows leave it out.
    const CommandLine commandLine(QStringList { QStringLiteral("tavrin") } + arguments);
    QVERIFY2(!commandLine.exitCode(), qPrintable(commandLine.output()));
    QCOMPARE(commandLine.store(), store);
}

void TestCommandLine::notesFolder()
{
    const CommandLine none(QStringList { QStringLiteral("tavrin") });
    QVERIFY(none.notesFolder().isEmpty());
    // Made absolute before start-up moves to the store's folder.
    const CommandLine relative(QStringList { QStringLiteral("tavrin"),
                                             QStringLiteral("--notes-folder"),
                                             QStringLiteral("notes/../笔记") });
    QVERIFY2(!relative.exitCode(), qPrintable(relative.output()));
    // The result is both absolute and tidied: "notes/.." cancels out by name, although no folder
    // called notes is made here.
    QCOMPARE(relative.notesFolder(), QDir::current().absoluteFilePath(QStringLiteral("笔记")));
}

void TestCommandLine::notesFolderSetting()
{
    QTemporaryDir config;
    // Set before the first load or save, so that the test works on a configuration of its own and
    // not on the user's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QTemporaryDir stores;
    const QString a = stores.filePath(QStringLiteral("a.mdb"));
    const QString b = stores.filePath(QStringLiteral("b.mdb"));
    // Empty files are enough, as the setting belongs to the path and the contents are not read by
    // this test; they also give the link a real target.
    for (const QString &path : { a, b }) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(a, stores.filePath(QStringLiteral("link.mdb"))));
    QVERIFY(tavrin::notesFolderSetting::load(a).isEmpty());
    tavrin::notesFolderSetting::save(a, QStringLiteral("/home/u/笔记"));
    // Shows that the setting landed in the temporary configuration, so the variable took effect.
    QVERIFY(QFile::exists(config.filePath(QStringLiteral("tavrin/tavrin.conf"))));
    // Kept per store file, however it is reached.
    QCOMPARE(tavrin::notesFolderSetting::load(stores.filePath(QStringLiteral("link.mdb"))),
             QStringLiteral("/home/u/笔记"));
    // The other store in the same folder must not pick up the setting of the first.
    QVERIFY(tavrin::notesFolderSetting::load(b).isEmpty());
    // Choosing nothing turns it off.
    tavrin::notesFolderSetting::save(a, QString());
    QVERIFY(tavrin::notesFolderSetting::load(a).isEmpty());
    // The folder it names is deleted when this function returns.
    qunsetenv("XDG_CONFIG_HOME");
}

void TestCommandLine::importFromShell()
{
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("db.mdb"));
    QVERIFY(createEmptyStore(store));
    const QString fixtures = QStringLiteral(FIXTURES);

    // One line a note, the --list way (a tab inside a title written \t); done: 0.
    std::optional<Ended> ended
        = RunWithoutDisplay({ QStringLiteral("--store"), store, QStringLiteral("--import"),
                              fixtures + QStringLiteral("/gnote") });
    QVERIFY(ended);
    QCOMPARE(ended->exitCode, 0);
    const QStringList lines = ended->out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).endsWith(QStringLiteral("\tMeeting notes")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith(QStringLiteral("\t购物清单")), qPrintable(lines.at(1)));
    QVERIFY(ended->err.isEmpty());

    // Nothing read: 1, and why on stderr; a path that is not there: 2.
    const QString odd = dir.filePath(QStringLiteral("odd.bin"));
    QFile f(odd);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("\x01\x02");
    f.close();
    ended
        = RunWithoutDisplay({ QStringLiteral("--store"), store, QStringLiteral("--import"), odd });
    QVERIFY(ended);
    QCOMPARE(ended->exitCode, 1);
    QVERIFY(ended->out.isEmpty());
    QVERIFY(ended->err.contains(QStringLiteral("odd.bin")));
    ended = RunWithoutDisplay({ QStringLiteral("--store"), store, QStringLiteral("--import"),
                                dir.filePath(QStringLiteral("missing")) });
    QVERIFY(ended);
    QCOMPARE(ended->exitCode, 2);
    ended = RunWithoutDisplay({ QStringLiteral("--import") });
    QVERIFY(ended);
    QCOMPARE(ended->exitCode, 2);
}

// Gives a QCoreApplication, so the test itself can run without a display, like the program it
// starts.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
