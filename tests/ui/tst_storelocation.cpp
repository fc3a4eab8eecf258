// Which store the program opens at start-up, through the same calls main() makes, with HOME and
// XDG_DATA_HOME in a temporary folder: an explicit store, one beside the program, else the user's
// own, made on the first start and never made over a file that is there; a file where the store's
// folder or the state folder must be is named as such.

#include "fakemessageboxes.h"
#include "listrows.h"
#include "session/statefolder.h"
#include "store/notestore.h"
#include "store/schema.h"
#include "store/storelocation.h"
#include "storeprobe.h"
#include "ui/messages.h"
#include "ui/startup.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// How a file at one of the three places is set up.
enum class File { None, Store, Junk, Empty, DanglingLink };
enum class Place { Explicit, Beside, Own };

// The unix mode bits of path, without following a link.
int ModeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Sets the umask for the life of the object.
struct Umask
{
    explicit Umask(mode_t mask)
        : previous(::umask(mask))
    { }
    ~Umask() { ::umask(previous); }
    mode_t previous;
};

} // namespace

Q_DECLARE_METATYPE(File)
Q_DECLARE_METATYPE(Place)

class TestStoreLocation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void startUp_data();
    void startUp();
    void fileWhereFolderMustBe_data();
    void fileWhereFolderMustBe();

private:
    bool makeFile(const QString &path, File file);

    QString m_cwd;
    QByteArray m_stateHome;
};

void TestStoreLocation::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    m_cwd = QDir::currentPath();
    m_stateHome = qgetenv("XDG_STATE_HOME");
}

void TestStoreLocation::cleanup()
{
    QDir::setCurrent(m_cwd);
    qunsetenv("XDG_DATA_HOME");
    if (m_stateHome.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", m_stateHome);
}

bool TestStoreLocation::makeFile(const QString &path, File file)
{
    if (file == File::None)
        return true;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    if (file == File::Store) {
        if (!createEmptyStore(path))
            return false;
        auto store = NoteStore::OpenStore(path);
        return store && (*store)->InsertNote(QStringLiteral("a.txt"), QStringLiteral("a note"));
    }
    if (file == File::DanglingLink)
        return QFile::link(QFileInfo(path).absolutePath() + QStringLiteral("/nowhere"), path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (file == File::Junk)
        f.write("some notes, not a database\n");
    return true;
}

void TestStoreLocation::startUp_data()
{
    QTest::addColumn<File>("explicitStore"); // None: no --store
    QTest::addColumn<File>("beside");
    QTest::addColumn<File>("own");
    QTest::addColumn<bool>("xdg"); // XDG_DATA_HOME set, else only HOME
    QTest::addColumn<Place>("chosen");
    QTest::addColumn<bool>("opens");

    QTest::newRow("explicit store, the others there too")
        << File::Store << File::Store << File::Store << true << Place::Explicit << true;
    // The explicit path is a plain name relative to the current folder.
    QTest::newRow("explicit store missing: reported, not made")
        << File::None << File::Store << File::Store << true << Place::Explicit << false;
    QTest::newRow("beside the program")
        << File::None << File::Store << File::Store << true << Place::Beside << true;
    QTest::newRow("link beside the program counts as there")
        << File::None << File::DanglingLink << File::None << true << Place::Beside << false;
    QTest::newRow("none: own store made in XDG_DATA_HOME")
        << File::None << File::None << File::None << true << Place::Own << true;
    QTest::newRow("none: own store made under HOME")
        << File::None << File::None << File::None << false << Place::Own << true;
    QTest::newRow("own store there")
        << File::None << File::None << File::Store << true << Place::Own << true;
    QTest::newRow("bad own store left as it is")
        << File::None << File::None << File::Junk << true << Place::Own << false;
    QTest::newRow("empty own file left as it is")
        << File::None << File::None << File::Empty << false << Place::Own << false;
    QTest::newRow("own store a link to nowhere, left as it is")
        << File::None << File::None << File::DanglingLink << true << Place::Own << false;
}

void TestStoreLocation::startUp()
{
    QFETCH(File, explicitStore);
    QFETCH(File, beside);
    QFETCH(File, own);
    QFETCH(bool, xdg);
    QFETCH(Place, chosen);
    QFETCH(bool, opens);

    QTemporaryDir temp;
    QVERIFY2(temp.isValid(), qPrintable(temp.errorString()));
    const QString home = temp.filePath(QStringLiteral("home"));
    const QString program = temp.filePath(QStringLiteral("program"));
    const QString work = temp.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(program) && QDir().mkpath(work));
    qputenv("HOME", QFile::encodeName(home));
    // XDG_DATA_HOME names a folder that is not there yet: the first start makes it.
    const QString data
        = xdg ? temp.filePath(QStringLiteral("data")) : home + QStringLiteral("/.local/share");
    if (xdg)
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    else
        qunsetenv("XDG_DATA_HOME");

    const QString paths[]
        = { work + QStringLiteral("/notes.mdb"), program + QStringLiteral("/db.mdb"),
            data + QStringLiteral("/tavrin/db.mdb") };
    QCOMPARE(perUserStorePath(), paths[int(Place::Own)]);
    const bool named = chosen == Place::Explicit;
    QVERIFY(makeFile(paths[0], explicitStore));
    QVERIFY(makeFile(paths[1], beside));
    QVERIFY(makeFile(paths[2], own));
    QByteArray before[3];
    QStringList entriesBefore[3];
    for (int i = 0; i < 3; ++i) {
        before[i] = FileDigest(paths[i]);
        entriesBefore[i] = FolderEntries(QFileInfo(paths[i]).absolutePath());
    }

    // As main() runs it, from a current folder the explicit name is relative to.
    FakeMessageBoxes boxes;
    std::unique_ptr<Program> started;
    {
        QVERIFY(QDir::setCurrent(work));
        // A umask that would take the owner's own write right: the modes must not depend on it.
        const Umask odd(0277);
        const Result<QString> location
            = locateStore(named ? QStringLiteral("notes.mdb") : QString(), program);
        QVERIFY2(location, qPrintable(messages::error(location.error()).text));
        QCOMPARE(*location, paths[int(chosen)]);
        started = StartUp(boxes, *location);
    }
    const QString path = paths[int(chosen)];

    if (opens) {
        QVERIFY2(started, qPrintable(boxes.messages.join(u'\n')));
        QCOMPARE(started->session->store().path(), path);
        QVERIFY(boxes.messages.isEmpty());
    } else {
        QVERIFY(!started);
        QCOMPARE(boxes.messages.size(), 1);
        QVERIFY2(boxes.messages.first().contains(QDir::toNativeSeparators(path)),
                 qPrintable(boxes.messages.first()));
    }
    started.reset();

    const File made[] = { explicitStore, beside, own };
    for (int i = 0; i < 3; ++i) {
        const QString folder = QFileInfo(paths[i]).absolutePath();
        if (i == int(chosen) && i == int(Place::Own) && own == File::None) {
            // The first start's own store: empty, private, and nothing else left beside it.
            QCOMPARE(FolderEntries(folder), QStringList { NoteStore::FileName });
            QCOMPARE(ModeOf(paths[i]), 0600);
            QCOMPARE(ModeOf(folder), 0700);
            if (xdg)
                QCOMPARE(ModeOf(data), 0700);
            const auto store = NoteStore::OpenStore(paths[i]);
            QVERIFY2(store, qPrintable(messages::error(store.error()).text));
            const auto rows = test::ListNoteRows(**store);
            QVERIFY(rows);
            QVERIFY(rows->empty());
            continue;
        }
        // Every other place holds exactly what it held, and nothing was made where none was.
        QCOMPARE(FileDigest(paths[i]), before[i]);
        QCOMPARE(FolderEntries(folder), entriesBefore[i]);
        if (made[i] == File::None && i == int(Place::Own))
            QVERIFY(!QFileInfo::exists(folder));
    }
}

void TestStoreLocation::fileWhereFolderMustBe_data()
{
    QTest::addColumn<QByteArray>("variable"); // the store's own folder, or the state folder
    QTest::addColumn<QString>("home"); // what the variable names
    QTest::addColumn<QString>("blocked"); // the file where a folder of that path must be
    QTest::addColumn<bool>("link"); // a symbolic link to nothing there instead of a file
    QTest::newRow("XDG_DATA_HOME a file")
        << QByteArray("XDG_DATA_HOME") << u"data"_qs << u"data"_qs << false;
    QTest::newRow("its tavrin folder a file")
        << QByteArray("XDG_DATA_HOME") << u"data"_qs << u"data/tavrin"_qs << false;
    QTest::newRow("XDG_STATE_HOME a file")
        << QByteArray("XDG_STATE_HOME") << u"state"_qs << u"state"_qs << false;
    QTest::newRow("a folder above XDG_STATE_HOME a file")
        << QByteArray("XDG_STATE_HOME") << u"above/state"_qs << u"above"_qs << false;
    QTest::newRow("the state's tavrin folder a file")
        << QByteArray("XDG_STATE_HOME") << u"state"_qs << u"state/tavrin"_qs << false;
    QTest::newRow("XDG_DATA_HOME a link to nothing")
        << QByteArray("XDG_DATA_HOME") << u"data"_qs << u"data"_qs << true;
    QTest::newRow("XDG_STATE_HOME a link to nothing")
        << QByteArray("XDG_STATE_HOME") << u"state"_qs << u"state"_qs << true;
    QTest::newRow("the state's tavrin folder a link to nothing")
        << QByteArray("XDG_STATE_HOME") << u"state"_qs << u"state/tavrin"_qs << true;
}

// A file where a folder must be: no store or state folder is made, and the message names that
// file and says it is not a folder (file modes would not stop root, and are not what is wrong
// here).
void TestStoreLocation::fileWhereFolderMustBe()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, home);
    QFETCH(QString, blocked);
    QFETCH(bool, link);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString file = temp.filePath(blocked);
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    if (link) {
        QVERIFY(QFile::link(temp.filePath(u"nowhere"_qs), file));
    } else {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("not a folder") > 0);
    }
    const QStringList before = FolderEntries(QFileInfo(file).absolutePath());
    const QByteArray digest = link ? QByteArray() : FileDigest(file);
    qputenv("HOME", QFile::encodeName(temp.path()));
    qputenv(variable.constData(), QFile::encodeName(temp.filePath(home)));

    const bool store = variable == "XDG_DATA_HOME";
    const Result<QString> location = store
        ? locateStore(QString(), temp.filePath(QStringLiteral("bin")))
        : stateFolder::ensure();
    QVERIFY(!location);
    QCOMPARE(location.error().kind,
             store ? Error::Kind::StoreFolderBlocked : Error::Kind::StateFolderBlocked);
    QCOMPARE(location.error().path, file);
    const messages::Message message = messages::error(location.error());
    QVERIFY2(message.text.contains(QString::fromLatin1(variable)), qPrintable(message.text));
    const QString there = link ? QStringLiteral("现在却是一个不指向文件夹的符号链接")
                               : QStringLiteral("现在却是一个文件");
    QVERIFY2(message.text.contains(QDir::toNativeSeparators(file)
                                   + QStringLiteral(" 应当是一个文件夹，") + there),
             qPrintable(message.text));
    QVERIFY2(!message.text.contains(QStringLiteral("可以写入")), qPrintable(message.text));
    QVERIFY2(!message.details.isEmpty(), qPrintable(message.text));
    QCOMPARE(FolderEntries(QFileInfo(file).absolutePath()), before);
    if (link)
        QVERIFY(QFileInfo(file).isSymLink() && !QFileInfo::exists(file));
    else
        QCOMPARE(FileDigest(file), digest);
}

QTEST_MAIN(TestStoreLocation)
#include "tst_storelocation.moc"
