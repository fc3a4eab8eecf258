// The command line: the real program run with no display at all for --help, --version and the
// mistakes that end it, and the parser's reading of --store beside Qt's own options.

#include "store/sqliteversion.h"
#include "ui/commandline.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrin;

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void withoutDisplay_data();
    void withoutDisplay();
    void store_data();
    void store();
};

void TestCommandLine::withoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out"); // pieces of stdout; all of it when it is one line
    QTest::addColumn<QStringList>("err"); // pieces of stderr

    const QString version = QStringLiteral("Tavrin 0.5\nQt %1\nSQLite %2\n")
                                .arg(QString::fromLatin1(qVersion()), sqliteVersion());
    const QStringList help { QStringLiteral("用法：tavrin"), QStringLiteral("-s, --store <文件>"),
                             QStringLiteral("-h, --help"), QStringLiteral("-v, --version") };
    const QStringList hint { QStringLiteral("tavrin --help") };
    QTest::newRow("--version") << QStringList { QStringLiteral("--version") } << 0
                               << QStringList { version } << QStringList();
    QTest::newRow("-v") << QStringList { QStringLiteral("-v") } << 0 << QStringList { version }
                        << QStringList();
    QTest::newRow("--help") << QStringList { QStringLiteral("--help") } << 0 << help
                            << QStringList();
    QTest::newRow("-h after Qt's own option")
        << QStringList { QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("-h") }
        << 0 << help << QStringList();
    QTest::newRow("unknown option")
        << QStringList { QStringLiteral("--bogus") } << 2 << QStringList()
        << (QStringList { QStringLiteral("未知的选项 --bogus") } + hint);
    QTest::newRow("unknown option beside --version")
        << QStringList { QStringLiteral("--version"), QStringLiteral("-x") } << 2 << QStringList()
        << (QStringList { QStringLiteral("未知的选项 -x") } + hint);
    QTest::newRow("--store without its file")
        << QStringList { QStringLiteral("--store") } << 2 << QStringList()
        << (QStringList { QStringLiteral("--store 后面缺少参数") } + hint);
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

    // No display of any kind, and a home of its own in case it started after all.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(TAVRIN_BINARY), arguments);
    QVERIFY2(program.waitForFinished(30000), qPrintable(program.errorString()));
    const QString stdOut = QString::fromUtf8(program.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(program.readAllStandardError());

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == exitCode, qPrintable(stdErr));
    if (out.size() == 1)
        QCOMPARE(stdOut, out.first());
    for (const QString &piece : out)
        QVERIFY2(stdOut.contains(piece), qPrintable(stdOut));
    if (out.isEmpty())
        QCOMPARE(stdOut, QString());
    for (const QString &piece : err)
        QVERIFY2(stdErr.contains(piece), qPrintable(stdErr));
    if (err.isEmpty())
        QCOMPARE(stdErr, QString());
    // Nothing was made: no store in the home, nothing in the folder it ran in.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestCommandLine::store_data()
{
    QTest::addColumn<QStringList>("arguments"); // after the program's name
    QTest::addColumn<QString>("store");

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
    const CommandLine commandLine(QStringList { QStringLiteral("tavrin") } + arguments);
    QVERIFY2(!commandLine.exitCode(), qPrintable(commandLine.output()));
    QCOMPARE(commandLine.store(), store);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
