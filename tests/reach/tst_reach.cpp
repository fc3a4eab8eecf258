// The program reached from outside its window, run as a user would: one store is one window,
// whatever the environment of a second copy (another HOME, state or runtime folder, another
// user); a second start hands over to the running window (X11 here, Wayland in tst_wayland);
// --new stores a note without a display or through the running window; --list, --find and
// --cat read the store from a shell.

#include "envsetting.h"
#include "find/findcache.h"
#include "find/findservice.h"
#include "listrows.h"
#include "realprogram.h"
#include "session/recoveryfile.h"
#include "session/statefolder.h"
#include "session/storeclaim.h"
#include "store/notestore.h"
#include "store/schema.h"
#include "storeprobe.h"
#include "xserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int WaitMs = 20000;

struct Ended
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A scratch folder another user can reach: the program copied into it, a store in a folder of
// its own, and one home for each environment the test starts the program in.
class Scratch
{
public:
    QString setUp()
    {
        if (!m_dir.isValid())
            return m_dir.errorString();
        if (!QFile::copy(QStringLiteral(TAVRIN_PATH), program()))
            return u"cannot copy the program"_s;
        if (!QDir().mkdir(m_dir.filePath(u"store"_s)))
            return u"cannot make the store's folder"_s;
        if (const Result<> made = createEmptyStore(store()); !made)
            return made.error().detail;
        chmod(m_dir.path(), 0755);
        chmod(program(), 0755);
        return {};
    }
    QString program() const { return m_dir.filePath(u"tavrin"_s); }
    QString store() const { return m_dir.filePath(u"store/db.mdb"_s); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    static bool chmod(const QString &path, mode_t mode)
    {
        return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    }

    // A home of its own under name, with its runtime folder; owned by user when given.
    QProcessEnvironment env(const QString &name, const QString &user = {}) const
    {
        const QString base = m_dir.filePath(name);
        OwnHome home(base);
        home.make();
        QDir().mkpath(base + u"/runtime"_s);
        chmod(base + u"/runtime"_s, 0700);
        if (!user.isEmpty()) {
            chmod(base, 0755);
            QProcess::execute(u"chown"_s, { u"-R"_s, user, base });
        }
        QProcessEnvironment env = home.env();
        env.insert(u"XDG_RUNTIME_DIR"_s, base + u"/runtime"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.remove(u"DISPLAY"_s);
        env.remove(u"WAYLAND_DISPLAY"_s);
        return env;
    }

private:
    QTemporaryDir m_dir;
};

// The program, as user when given (root ignores modes: another user is needed for them).
QStringList As(const QString &user, const QString &program, const QStringList &args,
               QString *command)
{
    if (user.isEmpty()) {
        *command = program;
        return args;
    }
    *command = u"runuser"_s;
    return QStringList { u"-u"_s, user, u"--"_s, program } + args;
}

std::optional<Ended> RunToEnd(const QString &program, const QStringList &args,
                              const QProcessEnvironment &env, const QString &user = {},
                              const QByteArray &input = {})
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QDir::rootPath());
    QString command;
    const QStringList full = As(user, program, args, &command);
    p.start(command, full);
    if (!p.waitForStarted(WaitMs))
        return std::nullopt;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(WaitMs))
        return std::nullopt;
    Ended e;
    e.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    e.out = QString::fromUtf8(p.readAllStandardOutput());
    e.err = QString::fromUtf8(p.readAllStandardError());
    return e;
}

// Whether some process holds a lock on the file: the kernel's table of them, by inode.
bool Locked(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    QFile locks(u"/proc/locks"_s);
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // The program's own lock on the file, not the engine's passing ones on its lock bytes.
    const QByteArray mine = ':' + QByteArray::number(quint64(info.st_ino)) + ' '
        + QByteArray::number(StoreClaim::LockOffset) + ' ';
    return locks.readAll().contains(mine);
}

// Whether the process holds a lock of any kind (its flock in the state folder, say).
bool HoldsLock(qint64 pid)
{
    QFile locks(u"/proc/locks"_s);
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray mine = ' ' + QByteArray::number(pid) + ' ';
    return locks.readAll().contains(mine);
}

// xdotool on display; its output, or nothing when it failed.
std::optional<QString> Xdo(const QString &display, const QStringList &args)
{
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, display);
    xdotool.setProcessEnvironment(env);
    xdotool.start(u"xdotool"_s, args);
    if (!xdotool.waitForFinished(WaitMs) || xdotool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

// The first visible window of the process; empty when none came.
QString WindowOf(const QString &display, ProgramRun &run)
{
    QDeadlineTimer deadline(WaitMs);
    while (!deadline.hasExpired() && run.running()) {
        const std::optional<QString> ids = Xdo(
            display, { u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(run.pid()) });
        if (ids && !ids->isEmpty())
            return ids->section(u'\n', 0, 0);
        run.finished(50);
    }
    return {};
}

// Waits until window has the focus.
bool FocusComes(const QString &display, const QString &window)
{
    QDeadlineTimer deadline(WaitMs);
    while (!deadline.hasExpired()) {
        if (Xdo(display, { u"getwindowfocus"_s }) == window)
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

class TestReach : public QObject
{
    Q_OBJECT
private slots:
    void secondCopyElsewhere_data();
    void secondCopyElsewhere();
    void secondStartHandsOver();
    void handedWhileStarting_data();
    void handedWhileStarting();
    void capture_data();
    void capture();
    void newNoteWithoutWindow_data();
    void newNoteWithoutWindow();
    void shellReads_data();
    void shellReads();
    void findOverKeptIndex_data();
    void findOverKeptIndex();
};

void TestReach::secondCopyElsewhere_data()
{
    QTest::addColumn<QString>("first"); // how the window's copy runs
    QTest::addColumn<QString>("second"); // how the second copy runs
    QTest::addColumn<bool>("readOnly"); // the store cannot be written by them

    QTest::newRow("another home") << "home"
                                  << "other" << false;
    QTest::newRow("a state folder that is a file, then another runtime folder") << "statefile"
                                                                                << "other" << false;
    QTest::newRow("another user who can write the store") << "home"
                                                          << "nobody" << false;
    QTest::newRow("a read-only store, another home") << "nobody"
                                                     << "nobody2" << true;
}

// A window on the store in one environment; a second copy in another finds it and stores
// nothing, for it cannot reach that window's socket either.
void TestReach::secondCopyElsewhere()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, readOnly);
    Scratch scratch;
    const QString setUp = scratch.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    const auto userOf
        = [](const QString &how) { return how.startsWith(u"nobody"_s) ? u"nobody"_s : QString(); };
    // Another user writes the store as its owner allows.
    QVERIFY(Scratch::chmod(scratch.path(u"store"_s), 0777));
    QVERIFY(Scratch::chmod(scratch.store(), readOnly ? 0444 : 0666));
    QProcessEnvironment firstEnv = scratch.env(u"first"_s, userOf(first));
    if (first == u"statefile") {
        QFile file(scratch.path(u"statefile"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        firstEnv.insert(u"XDG_STATE_HOME"_s, file.fileName());
    }
    const QByteArray before = FileDigest(scratch.store());

    QString command;
    const QStringList args
        = As(userOf(first), scratch.program(), { u"--store"_s, scratch.store() }, &command);
    ProgramRun window(command, args, firstEnv);
    // SIGKILL to runuser would leave the program it started running; SIGTERM it passes on.
    const auto ended = qScopeGuard([&window] {
        if (window.signal(SIGTERM))
            window.finished();
    });
    QDeadlineTimer deadline(WaitMs);
    while (!Locked(scratch.store()) && window.running() && !deadline.hasExpired())
        QThread::msleep(20);
    QVERIFY2(window.running(), qPrintable(window.output()));

    const std::optional<Ended> refused
        = RunToEnd(scratch.program(), { u"--store"_s, scratch.store(), u"--new"_s, u"x"_s },
                   scratch.env(second, userOf(second)), userOf(second));
    QVERIFY(refused);
    QVERIFY2(refused->exitCode == 1, qPrintable(refused->out + refused->err));
    QVERIFY2(refused->err.contains(u"已经在另一个 Tavrin 窗口中打开"_s), qPrintable(refused->err));
    QCOMPARE(FileDigest(scratch.store()), before);
    QVERIFY(window.running());
}

// On X: a second start on the store brings the running window to the front and ends at once
// with status 0 and no window of its own; --new goes to the running window, beside the text
// typed there and not saved yet.
void TestReach::secondStartHandsOver()
{
    XServer x;
    const QString started = x.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Scratch scratch;
    const QString setUp = scratch.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    const QString otherStore = scratch.path(u"other.mdb"_s);
    QVERIFY(createEmptyStore(otherStore));
    QProcessEnvironment env = scratch.env(u"home"_s);
    env.insert(u"DISPLAY"_s, x.display());
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);

    ProgramRun first(scratch.program(), { u"--store"_s, scratch.store() }, env);
    const QString main = WindowOf(x.display(), first);
    QVERIFY2(!main.isEmpty(), qPrintable(first.output()));
    // Another window takes the focus.
    ProgramRun other(scratch.program(), { u"--store"_s, otherStore }, env);
    const QString behind = WindowOf(x.display(), other);
    QVERIFY2(!behind.isEmpty(), qPrintable(other.output()));
    QVERIFY(Xdo(x.display(), { u"windowfocus"_s, u"--sync"_s, behind }));
    QVERIFY(FocusComes(x.display(), behind));

    ProgramRun second(scratch.program(), { u"--store"_s, scratch.store() }, env);
    QVERIFY(second.finished());
    QVERIFY(!second.crashed());
    const QString said = second.output();
    QVERIFY2(second.exitCode() == 0, qPrintable(said));
    QVERIFY2(!said.contains(u"已经"_s), qPrintable(said));
    QVERIFY(FocusComes(x.display(), main));

    // Typed, not saved; then a note from the shell.
    QVERIFY(Xdo(x.display(), { u"type"_s, u"--delay"_s, u"8"_s, u"typed"_s }));
    QTest::qWait(300);
    const std::optional<Ended> handed = RunToEnd(
        scratch.program(), { u"--store"_s, scratch.store(), u"--new"_s, u"handed\nover"_s }, env);
    QVERIFY(handed);
    QVERIFY2(handed->exitCode == 0, qPrintable(handed->err));
    const QString key = handed->out.trimmed();
    const std::optional<Ended> listed
        = RunToEnd(scratch.program(), { u"--store"_s, scratch.store(), u"--list"_s }, env);
    QVERIFY(listed);
    QCOMPARE(listed->out, key + u"\thanded\n"_s);
    QVERIFY(first.running());

    // The typed text is the window's own, saved at its end as a note of its own.
    QVERIFY(first.signal(SIGTERM));
    QVERIFY(first.finished());
    QCOMPARE(first.exitCode(), 0);
    const Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(scratch.store());
    QVERIFY(store);
    const Result<std::vector<NoteRow>> rows = ListNoteRows(**store);
    QVERIFY(rows);
    QStringList texts;
    for (const NoteRow &row : *rows)
        texts << (*store)->readNoteText(row.key)->value_or(QString());
    texts.sort();
    QCOMPARE(texts, (QStringList { u"handed\r\nover"_s, u"typed"_s }));
}

void TestReach::handedWhileStarting_data()
{
    QTest::addColumn<bool>("newNote"); // --new, else a second start of the window
    QTest::newRow("--new") << true;
    QTest::newRow("a second start") << false;
}

// A window that holds the store but does not listen yet (its start's message still open): a
// second copy waits for it rather than being turned away, and hands over once the window is up.
void TestReach::handedWhileStarting()
{
    QFETCH(bool, newNote);
    XServer x;
    const QString started = x.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Scratch scratch;
    const QString setUp = scratch.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    QProcessEnvironment env = scratch.env(u"home"_s);
    env.insert(u"DISPLAY"_s, x.display());
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    // Text a killed copy left unsaved: the start says it is back before its window is up.
    const QString state = scratch.path(u"home/state/tavrin"_s);
    QVERIFY(QDir().mkpath(state));
    QVERIFY(Scratch::chmod(state, 0700));
    const QString copy = state + u'/' + stateFolder::storeTag(scratch.store()) + u".recovery"_s;
    QVERIFY(RecoveryFile(copy).write({ QString(), u"left"_s }));

    ProgramRun first(scratch.program(), { u"--store"_s, scratch.store() }, env);
    const QString box = WindowOf(x.display(), first);
    QVERIFY2(!box.isEmpty(), qPrintable(first.output()));
    QVERIFY(HoldsLock(first.pid()));
    const QDir sockets(scratch.path(u"home/runtime/tavrin"_s), u"*.sock"_s, QDir::NoSort,
                       QDir::System);
    QVERIFY2(sockets.isEmpty(), "the window listens before its start is over");

    QStringList args { u"--store"_s, scratch.store() };
    if (newNote)
        args << u"--new"_s << u"handed"_s;
    ProgramRun second(scratch.program(), args, env);
    QVERIFY2(!second.finished(600), qPrintable(second.output()));
    QVERIFY(Xdo(x.display(), { u"windowfocus"_s, u"--sync"_s, box }));
    QVERIFY(Xdo(x.display(), { u"key"_s, u"Return"_s }));
    QVERIFY(second.finished());
    const QString said = second.output();
    QVERIFY2(!second.crashed() && second.exitCode() == 0, qPrintable(said));
    QVERIFY2(!said.contains(u"已经"_s), qPrintable(said));
    QVERIFY(first.running());

    const std::optional<Ended> listed
        = RunToEnd(scratch.program(), { u"--store"_s, scratch.store(), u"--list"_s }, env);
    QVERIFY(listed);
    QCOMPARE(listed->out, newNote ? said.trimmed() + u"\thanded\n"_s : QString());
    // The restored text stays the window's own, stored at its end.
    QVERIFY(first.signal(SIGTERM));
    QVERIFY(first.finished());
    QCOMPARE(first.exitCode(), 0);
    const std::optional<Ended> after
        = RunToEnd(scratch.program(), { u"--store"_s, scratch.store(), u"--list"_s }, env);
    QVERIFY(after);
    QCOMPARE(after->out.count(u"\tleft\n"_s), 1);
}

void TestReach::capture_data()
{
    QTest::addColumn<bool>("window"); // a window has the store open
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("listed"); // --list afterwards, without keys
    QTest::newRow("no window") << false << u"quick\nnote"_s << u"quick\n"_s;
    QTest::newRow("the window takes it") << true << u"quick\nnote"_s << u"quick\n"_s;
    QTest::newRow("empty, nothing stored") << false << QString() << QString();
}

// tavrin --capture: a window 新笔记, the caret in its editor; Esc stores what was typed, as the
// window that has the store open does when there is one.
void TestReach::capture()
{
    QFETCH(bool, window);
    QFETCH(QString, typed);
    QFETCH(QString, listed);
    XServer x;
    const QString started = x.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Scratch scratch;
    const QString setUp = scratch.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    QProcessEnvironment env = scratch.env(u"home"_s);
    env.insert(u"DISPLAY"_s, x.display());
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    std::optional<ProgramRun> main;
    if (window) {
        main.emplace(scratch.program(), QStringList { u"--store"_s, scratch.store() }, env);
        QVERIFY2(!WindowOf(x.display(), *main).isEmpty(), qPrintable(main->output()));
    }

    ProgramRun capture(scratch.program(), { u"--store"_s, scratch.store(), u"--capture"_s }, env);
    const QString box = WindowOf(x.display(), capture);
    QVERIFY2(!box.isEmpty(), qPrintable(capture.output()));
    QCOMPARE(Xdo(x.display(), { u"getwindowname"_s, box }), u"新笔记"_s);
    QVERIFY(Xdo(x.display(), { u"windowfocus"_s, u"--sync"_s, box }));
    const QStringList lines = typed.split(u'\n');
    for (qsizetype i = 0; i < lines.size() && !typed.isEmpty(); ++i) {
        if (i > 0)
            QVERIFY(Xdo(x.display(), { u"key"_s, u"Return"_s }));
        QVERIFY(Xdo(x.display(), { u"type"_s, u"--delay"_s, u"8"_s, lines[i] }));
    }
    QVERIFY(Xdo(x.display(), { u"key"_s, u"Escape"_s }));
    QVERIFY(capture.finished());
    const QString said = capture.output();
    QVERIFY2(!capture.crashed() && capture.exitCode() == 0, qPrintable(said));

    const std::optional<Ended> list
        = RunToEnd(scratch.program(), { u"--store"_s, scratch.store(), u"--list"_s }, env);
    QVERIFY(list);
    QString titles;
    for (const QString &line : list->out.split(u'\n', Qt::SkipEmptyParts))
        titles += line.section(u'\t', 1) + u'\n';
    QCOMPARE(titles, listed);
    if (!typed.isEmpty()) {
        const QString key = list->out.section(u'\t', 0, 0);
        const std::optional<Ended> cat
            = RunToEnd(scratch.program(), { u"--store"_s, scratch.store(), u"--cat"_s, key }, env);
        QVERIFY(cat);
        QCOMPARE(cat->out, typed);
    }
    if (main)
        QVERIFY(main->running());
}

void TestReach::newNoteWithoutWindow_data()
{
    QTest::addColumn<QStringList>("args"); // after --new
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text"); // what the store holds; empty: nothing
    QTest::addColumn<QString>("title");

    QTest::newRow("text, LF made CR LF")
        << QStringList { u"会议\n记录\r\n末行\r"_s } << QByteArray() << 0
        << u"会议\r\n记录\r\n末行\r\n"_s << u"会议"_s;
    QTest::newRow("stdin, UTF-8") << QStringList { u"-"_s } << "  first\nsecond"_ba << 0
                                  << u"  first\r\nsecond"_s << u"  first"_s;
    QTest::newRow("stdin, not UTF-8")
        << QStringList { u"-"_s } << "\xff\xfe\x00x"_ba << 2 << QString() << QString();
    QTest::newRow("no text") << QStringList { u""_s } << QByteArray() << 2 << QString()
                             << QString();
}

// Without any display: the key on stdout, the note stored with its title.
void TestReach::newNoteWithoutWindow()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    QFETCH(QString, title);
    Scratch scratch;
    const QString setUp = scratch.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    QProcessEnvironment env = scratch.env(u"home"_s);
    env.remove(u"QT_QPA_PLATFORM"_s);
    const std::optional<Ended> ended = RunToEnd(
        scratch.program(), QStringList { u"--store"_s, scratch.store(), u"--new"_s } + args, env,
        {}, input);
    QVERIFY(ended);
    QVERIFY2(ended->exitCode == exitCode, qPrintable(ended->out + ended->err));
    const Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(scratch.store());
    QVERIFY(store);
    const Result<std::vector<NoteRow>> rows = ListNoteRows(**store);
    QVERIFY(rows);
    if (text.isEmpty()) {
        QVERIFY(rows->empty());
        QVERIFY(ended->out.isEmpty());
        QVERIFY(!ended->err.isEmpty());
        return;
    }
    QCOMPARE(rows->size(), size_t(1));
    QCOMPARE(ended->out, rows->front().key + u'\n');
    QVERIFY2(
        QRegularExpression(u"^\\d{4}(-\\d\\d){5}\\.txt$"_s).match(rows->front().key).hasMatch(),
        qPrintable(rows->front().key));
    QCOMPARE(rows->front().title, title);
    const Result<std::optional<QString>> stored = (*store)->readNoteText(rows->front().key);
    QVERIFY(stored);
    QCOMPARE(*stored, std::optional<QString>(text));
}

void TestReach::shellReads_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err"); // a piece of stderr; empty: none

    // Listed: the pinned one first, then newest key first.
    const QString pinned = u"2001-01-01-00-00-00.txt\tPinned\n"_s;
    const QString odd = u"2009-06-23-08-00-00\\ttab\\\\.txt\tA\\tB\\\\C\n"_s;
    const QString meeting = u"2009-06-22-08-00-00.txt\t会议\n"_s;
    const QString wide = u"2009-06-21-08-00-00.txt\tＭｅｅｔｉｎｇ notes\n"_s;
    // Written by another program under a rowid below one.
    const QString below = u"2009-06-20-08-00-00.txt\t负数\n"_s;
    QTest::newRow("--list") << QStringList { u"--list"_s } << 0
                            << pinned + odd + meeting + wide + below << QString();
    QTest::newRow("--find, a note of any rowid")
        << QStringList { u"--find"_s, u"行号"_s } << 0 << below << QString();
    QTest::newRow("--find, width and case folded")
        << QStringList { u"--find"_s, u"meeting"_s } << 0 << wide << QString();
    QTest::newRow("--find, words joined as find takes them")
        << QStringList { u"--find"_s, u"meeting"_s, u"notes"_s } << 0 << wide << QString();
    QTest::newRow("--find, across a line end")
        << QStringList { u"--find"_s, u"议程一"_s } << 0 << meeting << QString();
    QTest::newRow("--find, in the title and text")
        << QStringList { u"--find"_s, u"b"_s } << 0 << pinned + odd << QString();
    QTest::newRow("--find, nothing")
        << QStringList { u"--find"_s, u"没有"_s } << 0 << QString() << QString();
    QTest::newRow("--cat, CR LF as LF") << QStringList { u"--cat"_s, u"2009-06-22-08-00-00.txt"_s }
                                        << 0 << u"会议\n议程\n一\n"_s << QString();
    QTest::newRow("--cat, a key with a tab")
        << QStringList { u"--cat"_s, u"2009-06-23-08-00-00\ttab\\.txt"_s } << 0 << u"A\tB\\C\nb"_s
        << QString();
    QTest::newRow("--cat, no such key")
        << QStringList { u"--cat"_s, u"nope"_s } << 1 << QString() << u"nope"_s;
    QTest::newRow("--find without words")
        << QStringList { u"--find"_s } << 2 << QString() << u"--find"_s;
    QTest::newRow("two at once") << QStringList { u"--list"_s, u"--cat"_s, u"x"_s } << 2
                                 << QString() << u"--list、--cat"_s;
}

// From a shell without a display: lines exactly, statuses as --help's.
void TestReach::shellReads()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    Scratch scratch;
    const QString setUp = scratch.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    {
        const Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(scratch.store());
        QVERIFY(store);
        for (const auto &[key, text] :
             { std::pair { u"2001-01-01-00-00-00.txt"_s, u"Pinned\r\nb"_s },
               std::pair { u"2009-06-23-08-00-00\ttab\\.txt"_s, u"A\tB\\C\r\nb"_s },
               std::pair { u"2009-06-22-08-00-00.txt"_s, u"会议\r\n议程\r\n一\r\n"_s },
               std::pair { u"2009-06-21-08-00-00.txt"_s, u"Ｍｅｅｔｉｎｇ notes"_s } })
            QVERIFY((*store)->InsertNote(key, text));
        QVERIFY(
            ExecOn(**store, u"UPDATE allfiles SET f_istop = 1 WHERE f_filename LIKE '2001%'"_s));
        QVERIFY(
            ExecOn(**store,
                   u"INSERT INTO allfiles (rowid, f_filename, f_title, f_more) VALUES "
                   "(-7, '2009-06-20-08-00-00.txt', '负数', '负数' || char(13, 10) || '行号')"_s));
    }
    const QByteArray before = FileDigest(scratch.store());
    QProcessEnvironment env = scratch.env(u"home"_s);
    env.remove(u"QT_QPA_PLATFORM"_s);
    const std::optional<Ended> ended
        = RunToEnd(scratch.program(), QStringList { u"--store"_s, scratch.store() } + args, env);
    QVERIFY(ended);
    QVERIFY2(ended->exitCode == exitCode, qPrintable(ended->out + ended->err));
    QCOMPARE(ended->out, out);
    if (err.isEmpty())
        QCOMPARE(ended->err, QString());
    else
        QVERIFY2(ended->err.contains(err), qPrintable(ended->err));
    QCOMPARE(FileDigest(scratch.store()), before);
}

void TestReach::findOverKeptIndex_data()
{
    QTest::addColumn<QString>("after");
    QTest::newRow("the index fits") << u"nothing"_s;
    QTest::newRow("written since by another program") << u"written"_s;
    QTest::newRow("the index damaged") << u"damaged"_s;
    QTest::newRow("no cache folder") << u"no folder"_s;
}

// --find over the index a window kept: the store's answer whether the index still fits, was
// overtaken by another program's write or is damaged; the cache read, never written or removed.
void TestReach::findOverKeptIndex()
{
    QFETCH(QString, after);
    Scratch scratch;
    const QString setUp = scratch.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    const QProcessEnvironment env = scratch.env(u"home"_s);
    const QString apple = u"2010-01-01-00-00-01.txt"_s, banana = u"2010-01-01-00-00-02.txt"_s;
    {
        const test::EnvSetting cacheHome("XDG_CACHE_HOME", env.value(u"XDG_CACHE_HOME"_s));
        const Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(scratch.store());
        QVERIFY(store);
        QVERIFY((*store)->InsertNote(apple, u"水果\r\n苹果和香蕉"_s));
        QVERIFY((*store)->InsertNote(banana, u"水果\r\n香蕉"_s));
        // A session's search, until the index is built and kept.
        FindService service(**store);
        bool indexed = false;
        QObject context;
        QObject::connect(&service, &FindService::resultsReady, &context, [&](const FindResults &r) {
            indexed = !r.building && !r.scanned && r.count == 1;
        });
        QDeadlineTimer deadline(WaitMs);
        while (!indexed && !deadline.hasExpired()) {
            service.find(u"苹果"_s);
            QTest::qWait(50);
        }
        QVERIFY(indexed);
    }
    const test::EnvSetting cacheHome("XDG_CACHE_HOME", env.value(u"XDG_CACHE_HOME"_s));
    const FindCache cache(scratch.store());
    QVERIFY(QFileInfo(cache.indexPath()).isFile());
    QString pears = QString(), apples = apple + u"\t水果\n"_s;
    if (after == u"written"_s) {
        const Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(scratch.store());
        QVERIFY(store);
        QVERIFY(ExecOn(**store,
                       u"UPDATE allfiles SET f_more = '水果' || char(13, 10) || '梨子和香蕉' "
                       "WHERE f_filename = '%1'"_s.arg(apple)));
        std::swap(pears, apples);
    } else if (after == u"damaged"_s) {
        QFile index(cache.indexPath());
        QVERIFY(index.open(QIODevice::ReadWrite));
        QVERIFY(index.seek(index.size() - 64));
        QCOMPARE(index.write(QByteArray(64, '\x5a')), 64);
    } else if (after == u"no folder"_s) {
        QVERIFY(QDir(cache.folder()).removeRecursively());
    }
    const auto listing = [&] {
        QStringList files;
        for (const QFileInfo &f : QDir(cache.folder()).entryInfoList(QDir::Files))
            files << f.fileName() + u' ' + QString::fromLatin1(FileDigest(f.filePath()).toHex());
        return files;
    };
    const QStringList kept = listing();

    for (const auto &[query, out] :
         { std::pair { u"苹果和香"_s, apples }, std::pair { u"梨子"_s, pears },
           std::pair { u"香蕉"_s, banana + u"\t水果\n"_s + apple + u"\t水果\n"_s } }) {
        const std::optional<Ended> ended = RunToEnd(
            scratch.program(), { u"--store"_s, scratch.store(), u"--find"_s, query }, env);
        QVERIFY(ended);
        QVERIFY2(ended->exitCode == 0, qPrintable(ended->err));
        QCOMPARE(ended->out, out);
    }
    QCOMPARE(listing(), kept);
    QCOMPARE(QFileInfo::exists(cache.folder()), after != u"no folder"_s);
}

QTEST_GUILESS_MAIN(TestReach)
#include "tst_reach.moc"
