// The real program on a real X server (Xvfb), typed into with xdotool, ended every way a session
// ends: the ending signals, the window destroyed by another program, the X server killed, and
// SIGKILL at random moments, a window manager's close at any moment of the start. Whatever the
// end, what was typed is stored, or offered back by the next start. A second copy on the same
// store that cannot reach the running window is turned away without writing anything. Some
// also run on a Wayland compositor shown in an X window, whose keys it gives the program.
// The daily copy: made, rotated and put back from the keyboard.

#include "listrows.h"
#include "otherprocess.h"
#include "realprogram.h"
#include "session/recoveryfile.h"
#include "session/statefolder.h"
#include "store/backupfolder.h"
#include "store/notestore.h"
#include "store/schema.h"
#include "storeprobe.h"
#include "xserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <map>
#include <sys/stat.h>

using namespace tavrin;
using tavrin::test::FileDigest;
using tavrin::test::OtherProcess;
using tavrin::test::XServer;

namespace {

constexpr int WaitMs = 20000;
// After the last keystroke, before the kill: the copy must be on disk by then.
constexpr int QuietMs = 1200;

// What the compositor's protocol log shows of the program's client since a point of the log.
struct ClientView
{
    QString focused; // the title of its window that has the keyboard, if one has
    int presses = 0; // keys pressed that the compositor sent it
};

// A Wayland compositor of its own, its socket in runtimeDir: weston without a screen, or weston
// shown in a window of an X server, whose keys (xdotool's too) it gives the Wayland window that
// has its keyboard: the one way here to type into a native Wayland window from outside.
class Compositor
{
public:
    QString start(const QString &runtimeDir, const QString &xDisplay = {})
    {
        m_socket = u"tavrin-test-"_qs + QString::number(QRandomGenerator::global()->generate(), 16);
        m_log = runtimeDir + u"/weston-"_qs + m_socket + u".log"_qs;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_RUNTIME_DIR"_qs, runtimeDir);
        QStringList args { u"--socket="_qs + m_socket, u"--idle-time=0"_qs, u"--no-config"_qs };
        if (xDisplay.isEmpty()) {
            args << u"--backend=headless-backend.so"_qs;
        } else {
            env.insert(u"DISPLAY"_qs, xDisplay);
            args << u"--backend=x11-backend.so"_qs << u"--use-pixman"_qs << u"--width=1000"_qs
                 << u"--height=700"_qs << u"--logger-scopes=log,proto"_qs << u"--log="_qs + m_log;
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(u"weston"_qs, args);
        const QString socket = runtimeDir + u'/' + m_socket;
        QDeadlineTimer deadline(WaitMs);
        // On X, once its shell is ready too: it takes the keyboard for a moment as it starts.
        const auto up = [&] {
            return QFileInfo::exists(socket)
                && (xDisplay.isEmpty() || (!xWindow().isEmpty() && shellReady()));
        };
        while (!up() && !deadline.hasExpired() && !m_process.waitForFinished(20)) { }
        if (!up())
            return u"weston did not start: "_qs + m_process.errorString()
                + QString::fromLocal8Bit(m_process.readAll());
        // The X focus on its window before any client's: weston drops its keyboard focus when
        // the X focus first moves onto it (from the pointer root), and may not give it back.
        if (!xDisplay.isEmpty()) {
            QProcess xdotool;
            env.insert(u"DISPLAY"_qs, xDisplay);
            xdotool.setProcessEnvironment(env);
            xdotool.start(u"xdotool"_qs, { u"windowfocus"_qs, u"--sync"_qs, xWindow() });
            if (!xdotool.waitForFinished(WaitMs) || xdotool.exitCode() != 0)
                return u"cannot focus weston's window"_qs;
        }
        return {};
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(WaitMs);
    }
    QString socket() const { return m_socket; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    bool onX() const { return running() && !xWindow().isEmpty(); }
    ~Compositor() { kill(); }

    // The X window weston shows its output in; empty without one.
    QString xWindow() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        static const QRegularExpression line(u"x11 output \\d+x\\d+, window id (\\d+)"_qs);
        return line.match(QString::fromUtf8(file.readAll())).captured(1);
    }
    qint64 logSize() const { return QFileInfo(m_log).size(); }
    bool shellReady() const
    {
        QFile file(m_log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(".desktop_ready()");
    }

    // The program's client in the protocol log from byte from on: one start of it.
    ClientView programClient(qint64 from) const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
            return {};
        static const QRegularExpression message(
            u"\\[proto\\] client (\\S+) (rq|ev) (\\w+)@(\\d+)\\.(\\w+)\\((.*)\\)$"_qs);
        static const QRegularExpression newId(u"new id \\w+@(\\d+)"_qs);
        static const QRegularExpression surface(u"wl_surface@(\\d+)"_qs);
        struct Client
        {
            std::map<QString, QString> surfaceOf; // xdg_surface -> wl_surface
            std::map<QString, QString> xdgOf; // xdg_toplevel -> xdg_surface
            std::map<QString, QString> titleOf; // xdg_toplevel -> title
            QString focused; // wl_surface
            int presses = 0;
            bool ours = false;
        };
        std::map<QString, Client> clients;
        for (const QByteArray &raw : file.readAll().split('\n')) {
            const QRegularExpressionMatch m = message.match(QString::fromUtf8(raw));
            if (!m.hasMatch())
                continue;
            Client &c = clients[m.captured(1)];
            const QString type = m.captured(3), id = m.captured(4), call = m.captured(5),
                          args = m.captured(6);
            if (type == u"xdg_wm_base" && call == u"get_xdg_surface")
                c.surfaceOf[newId.match(args).captured(1)] = surface.match(args).captured(1);
            else if (type == u"xdg_surface" && call == u"get_toplevel")
                c.xdgOf[newId.match(args).captured(1)] = id;
            else if (type == u"xdg_toplevel" && call == u"set_title")
                c.titleOf[id] = args.mid(1, args.size() - 2);
            else if (type == u"xdg_toplevel" && call == u"set_app_id")
                c.ours = c.ours || args == QStringLiteral("\"" TAVRIN_APP_ID "\"");
            else if (type == u"xdg_toplevel" && call == u"destroy")
                c.xdgOf.erase(id);
            else if (type == u"wl_keyboard" && call == u"enter")
                c.focused = surface.match(args).captured(1);
            else if (type == u"wl_keyboard" && call == u"leave")
                c.focused.clear();
            else if (type == u"wl_keyboard" && call == u"key" && args.endsWith(u", 1"))
                ++c.presses;
        }
        for (const auto &[name, c] : clients) {
            if (!c.ours)
                continue;
            ClientView view { {}, c.presses };
            for (const auto &[toplevel, xdg] : c.xdgOf) {
                const auto s = c.surfaceOf.find(xdg);
                if (!c.focused.isEmpty() && s != c.surfaceOf.end() && s->second == c.focused)
                    view.focused = c.titleOf.count(toplevel) ? c.titleOf.at(toplevel) : QString();
            }
            return view;
        }
        return {};
    }

private:
    QProcess m_process;
    QString m_socket;
    QString m_log;
};

// A folder with a copy of the program beside its store, a home of its own (so that nothing
// touches the user's folders) and an X server (or, once asked, a Wayland compositor).
class Lane
{
public:
    QString setUp()
    {
        if (!m_dir.isValid())
            return m_dir.errorString();
        if (!QFile::copy(QStringLiteral(TAVRIN_PATH), program()))
            return u"cannot copy the program"_qs;
        if (const Result<> made = createEmptyStore(store()); !made)
            return made.error().detail;
        if (const QString made = m_home.make(); !made.isEmpty())
            return made;
        QDir().mkpath(folder("runtime"));
        QFile::setPermissions(folder("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
        return m_x.start();
    }

    QString program() const { return m_dir.filePath(u"tavrin"_qs); }
    QString store() const { return m_dir.filePath(NoteStore::FileName); }
    XServer &x() { return m_x; }
    // From now on the program runs on Wayland; onX: in a window of the lane's X server, which
    // xdotool types into.
    QString startWayland(bool onX = false)
    {
        return m_wayland.start(folder("runtime"), onX ? m_x.display() : QString());
    }
    Compositor &wayland() { return m_wayland; }
    void killDisplay() { m_wayland.running() ? m_wayland.kill() : m_x.kill(); }

    QProcessEnvironment env() const
    {
        QProcessEnvironment env = m_home.env();
        env.insert(u"XDG_RUNTIME_DIR"_qs, folder("runtime"));
        if (m_wayland.running()) {
            env.remove(u"DISPLAY"_qs);
            env.insert(u"WAYLAND_DISPLAY"_qs, m_wayland.socket());
            env.insert(u"QT_QPA_PLATFORM"_qs, u"wayland"_qs);
        } else {
            env.insert(u"DISPLAY"_qs, m_x.display());
            env.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
        }
        return env;
    }

    QString stateFolder() const { return folder("state") + u"/tavrin"_qs; }
    QString recoveryPath() const
    {
        return stateFolder() + u'/' + stateFolder::storeTag(store()) + u".recovery"_qs;
    }

    // What the program left in its recovery copy; "<...>" as the key when it cannot be read.
    std::optional<RecoveredText> copy() const
    {
        const RecoveryFile file(recoveryPath());
        const Result<std::optional<RecoveredText>> read = file.read();
        if (!read)
            return RecoveredText { u"<unreadable>"_qs, read.error().detail };
        return *read;
    }

    // Leaves a copy as a killed program would, for the next start to offer back.
    QString leaveCopy(const RecoveredText &copy) const
    {
        if (!QDir().mkpath(stateFolder())
            || !QFile::setPermissions(stateFolder(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner))
            return u"cannot make the state folder"_qs;
        const Result<> written = RecoveryFile(recoveryPath()).write(copy);
        return written ? QString() : written.error().detail;
    }

    // Waits, bounded, until the copy holds text; false when it already did. A loaded machine
    // (the sanitizer build, other programs) may take up the keys or write the copy late.
    bool waitCopyHolds(const QString &text) const
    {
        const auto holds = [&] {
            const std::optional<RecoveredText> c = copy();
            return c && c->text == text;
        };
        if (holds())
            return false;
        QDeadlineTimer deadline(15000);
        while (!holds() && !deadline.hasExpired())
            QThread::msleep(50);
        return true;
    }

    // xdotool against this lane's server; its output, or nothing when it failed.
    std::optional<QString> xdo(const QStringList &args) const
    {
        QProcess xdotool;
        QProcessEnvironment env = m_home.env();
        env.insert(u"DISPLAY"_qs, m_x.display());
        xdotool.setProcessEnvironment(env);
        xdotool.start(u"xdotool"_qs, args);
        if (!xdotool.waitForFinished(WaitMs) || xdotool.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
    }

private:
    QString folder(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir m_dir;
    test::OwnHome m_home { m_dir.path() };
    XServer m_x;
    Compositor m_wayland;
};

// One start of the program in a lane.
class Run : public test::ProgramRun
{
public:
    explicit Run(Lane &lane)
        : Run(lane, lane.env())
    { }
    Run(Lane &lane, const QProcessEnvironment &env)
        : ProgramRun(lane.program(), {}, env)
        , m_lane(lane)
        , m_logFrom(lane.wayland().onX() ? lane.wayland().logSize() : 0)
    { }

    // The first visible window whose name starts with prefix; empty after the time is up or if
    // the program ended. On Wayland: once the program's window of that name has the keyboard,
    // the compositor's X window, which passes keys on to it.
    QString window(const QString &prefix = {})
    {
        if (m_lane.wayland().onX())
            return waylandWindow(prefix);
        QDeadlineTimer deadline(WaitMs);
        while (!deadline.hasExpired() && running()) {
            const std::optional<QString> ids = m_lane.xdo(
                { u"search"_qs, u"--onlyvisible"_qs, u"--pid"_qs, QString::number(pid()) });
            for (const QString &id : ids.value_or(QString()).split(u'\n', Qt::SkipEmptyParts)) {
                const std::optional<QString> name = m_lane.xdo({ u"getwindowname"_qs, id });
                if (name && name->startsWith(prefix))
                    return id;
            }
            finished(50);
        }
        return {};
    }

    // Dismisses the message a start with a recovery copy shows, then waits for the main window
    // with the restored text, marked unsaved. Its id, or empty.
    QString acceptRestore()
    {
        if (m_lane.wayland().onX())
            return acceptRestoreOnWayland();
        // The main window may be up before the box or after it: only once the box was answered
        // and is gone does typing reach the editor.
        bool answered = false;
        QElapsedTimer sinceAnswer;
        QDeadlineTimer deadline(WaitMs);
        while (!deadline.hasExpired() && running()) {
            const std::optional<QString> ids = m_lane.xdo(
                { u"search"_qs, u"--onlyvisible"_qs, u"--pid"_qs, QString::number(pid()) });
            QString main;
            QString box;
            for (const QString &id : ids.value_or(QString()).split(u'\n', Qt::SkipEmptyParts)) {
                const std::optional<QString> name = m_lane.xdo({ u"getwindowname"_qs, id });
                if (!name)
                    continue;
                (name->startsWith(u"当前文档"_qs) ? main : box) = id;
                if (name->startsWith(u"当前文档"_qs) && !name->endsWith(u'*'))
                    return {};
            }
            if (!box.isEmpty()) {
                // Once answered, the box may take a while to go; ask again only if it stays.
                if (!answered || sinceAnswer.hasExpired(2000)) {
                    answered = key(box, u"Return"_qs) || answered;
                    sinceAnswer.start();
                }
            } else if (answered && !main.isEmpty()) {
                return main;
            }
            finished(50);
        }
        return {};
    }

    // Types into the editor of window at the end of its text; CR LF for each line break, as the
    // editor gives it back.
    bool type(const QString &window, const QString &text, QString *typed)
    {
        if (!m_lane.xdo({ u"windowfocus"_qs, u"--sync"_qs, window }) || !keyboardOurs()
            || !m_lane.xdo({ u"key"_qs, u"ctrl+End"_qs }))
            return false;
        m_presses += 2;
        // xdotool types a line feed as a key Qt ignores: Return makes the line break.
        const QStringList lines = text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0 && !m_lane.xdo({ u"key"_qs, u"Return"_qs }))
                return false;
            if (!lines[i].isEmpty()
                && !m_lane.xdo({ u"type"_qs, u"--delay"_qs, u"8"_qs, lines[i] }))
                return false;
            // Small letters and spaces: one key each.
            m_presses += int(lines[i].size()) + (i > 0 ? 1 : 0);
        }
        *typed += QString(text).replace(u"\n"_qs, u"\r\n"_qs);
        return true;
    }
    bool key(const QString &window, const QString &keys)
    {
        m_presses += int(keys.count(u'+')) + 1;
        return m_lane.xdo({ u"windowfocus"_qs, u"--sync"_qs, window })
            && m_lane.xdo({ u"key"_qs, keys });
    }

    // Waits until the program has taken up what was sent: its main thread sleeps, sampled a
    // few times in a row, so that a loaded machine does not shift what it had seen at a kill.
    void waitIdle()
    {
        // On Wayland the keys pass through the compositor first: it has sent them all.
        QDeadlineTimer sent(WaitMs);
        while (m_lane.wayland().onX() && !sent.hasExpired()
               && m_lane.wayland().programClient(m_logFrom).presses < m_presses)
            QThread::msleep(10);
        if (m_lane.wayland().onX())
            m_keysSent = QStringLiteral("; the compositor sent %1 of %2 keys")
                             .arg(m_lane.wayland().programClient(m_logFrom).presses)
                             .arg(m_presses);
        const auto sleeping = [this] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
            // The state is the field after the name in parentheses.
            const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            const qsizetype end = text.lastIndexOf(')');
            return end > 0 && text.mid(end + 2, 1) == "S";
        };
        QDeadlineTimer deadline(WaitMs);
        for (int asleep = 0; asleep < 5 && !deadline.hasExpired();) {
            asleep = sleeping() ? asleep + 1 : 0;
            QThread::msleep(20);
        }
    }

    // Waits until no write of the recovery copy is under way: the disk's own delays (an fsync
    // behind other programs' writes) are not the program's.
    void waitCopyWritten()
    {
        QDeadlineTimer deadline(WaitMs);
        while (!deadline.hasExpired()
               && !QDir(m_lane.stateFolder())
                       .entryList({ u"*.recovery.*"_qs }, QDir::Files | QDir::Hidden)
                       .isEmpty())
            QThread::msleep(10);
    }

private:
    // On Wayland, waits until one of the program's windows has the compositor's keyboard.
    bool keyboardOurs()
    {
        QDeadlineTimer deadline(WaitMs);
        while (m_lane.wayland().onX()
               && m_lane.wayland().programClient(m_logFrom).focused.isEmpty()) {
            if (deadline.hasExpired() || !running())
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    QString waylandWindow(const QString &prefix)
    {
        QDeadlineTimer deadline(WaitMs);
        while (!deadline.hasExpired() && running()) {
            const ClientView view = m_lane.wayland().programClient(m_logFrom);
            if (!view.focused.isEmpty() && view.focused.startsWith(prefix))
                return m_lane.wayland().xWindow();
            finished(50);
        }
        return {};
    }

    // As acceptRestore, by the window that has the keyboard: the box while it is up, the main
    // window once it is gone.
    QString acceptRestoreOnWayland()
    {
        bool answered = false;
        QElapsedTimer sinceAnswer;
        const QString window = m_lane.wayland().xWindow();
        QDeadlineTimer deadline(WaitMs);
        while (!deadline.hasExpired() && running()) {
            const QString focused = m_lane.wayland().programClient(m_logFrom).focused;
            if (focused.startsWith(u"当前文档"_qs)) {
                if (!focused.endsWith(u'*'))
                    return {};
                if (answered)
                    return window;
            } else if (!focused.isEmpty() && (!answered || sinceAnswer.hasExpired(2000))) {
                answered = key(window, u"Return"_qs) || answered;
                sinceAnswer.start();
            }
            finished(50);
        }
        return {};
    }

    Lane &m_lane;
    qint64 m_logFrom; // where this start's lines of the compositor's log begin
    int m_presses = 0; // keys pressed for this start
    QString m_keysSent;

public:
    // On Wayland, how many of the keys pressed the compositor passed on, as last seen.
    QString keysSent() const { return m_keysSent; }
};

// The store's notes as key and text.
QList<std::pair<QString, QString>> Notes(const QString &path)
{
    QList<std::pair<QString, QString>> notes;
    const Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(path);
    if (!store)
        return { { u"<unopenable>"_qs, store.error().detail } };
    const Result<std::vector<NoteRow>> rows = test::ListNoteRows(**store);
    if (!rows)
        return { { u"<unlisted>"_qs, rows.error().detail } };
    for (const NoteRow &row : *rows) {
        const Result<std::optional<QString>> text = (*store)->readNoteText(row.key);
        notes.append({ row.key, text ? text->value_or(u"<none>"_qs) : u"<unreadable>"_qs });
    }
    return notes;
}

QString Show(const std::optional<RecoveredText> &copy)
{
    return copy ? u"copy key '"_qs + copy->key + u"' text '"_qs + copy->text + u'\''
                : u"no copy"_qs;
}

// The next start offers the copy back; SIGTERM then stores it. Empty, or what went wrong.
QString OfferedAndStored(Lane &lane, const RecoveredText &expected)
{
    if (lane.copy() != expected)
        return u"left behind: "_qs + Show(lane.copy()) + u"; typed: "_qs + Show(expected);
    Run next(lane);
    if (next.acceptRestore().isEmpty())
        return u"the next start did not offer the text back: "_qs + next.output();
    if (!next.signal(SIGTERM) || !next.finished() || next.crashed() || next.exitCode() != 0)
        return u"the next start did not end on SIGTERM: "_qs + next.output();
    const QList<std::pair<QString, QString>> notes = Notes(lane.store());
    if (notes.size() != 1 || notes.front().second != expected.text
        || (!expected.key.isEmpty() && notes.front().first != expected.key))
        return u"stored after the restore: "_qs
            + (notes.isEmpty() ? u"nothing"_qs
                               : notes.front().first + u" '"_qs + notes.front().second + u'\'');
    if (lane.copy())
        return u"the copy outlived the save: "_qs + Show(lane.copy());
    return {};
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void endKeepsText_data();
    void endKeepsText();
    void secondCopyTurnedAway();
    void killedAtRandomMoments();
    void killedRightAfterTyping_data();
    void killedRightAfterTyping();
    void displayLostRightAfterTyping();
    void displayLostKeepsJournal_data();
    void displayLostKeepsJournal();
    void signalDuringRestoreMessage_data();
    void signalDuringRestoreMessage();
    void historyAndTrashByKeyboard();
    void dailyCopyAndRestoreByKeyboard();
    void closeRightAfterStart_data();
    void closeRightAfterStart();
};

// The functions another test entry runs on their own (see CMakeLists.txt) are skipped here.
void TestProgram::init()
{
    const QStringList elsewhere
        = qEnvironmentVariable("TAVRIN_RUN_ELSEWHERE").split(u',', Qt::SkipEmptyParts);
    if (elsewhere.contains(QString::fromLatin1(QTest::currentTestFunction())))
        QSKIP("run by a test entry of its own");
}

void TestProgram::endKeepsText_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("refused"); // another process holds the store's write lock
    QTest::addColumn<bool>("stored"); // else left in the recovery copy
    QTest::addColumn<int>("exitCode"); // -1 for a death by signal

    for (const char *how : { "SIGTERM", "SIGHUP", "SIGINT", "SIGQUIT", "windowclose" })
        QTest::addRow("%s", how) << QString::fromLatin1(how) << false << true << 0;
    for (const char *how : { "SIGHUP", "SIGINT", "windowclose" })
        QTest::addRow("%s, store locked", how) << QString::fromLatin1(how) << true << false << 1;
    // Qt ends the program itself when the display goes.
    QTest::newRow("X server killed") << u"X server killed"_qs << false << false << 1;
    QTest::newRow("SIGKILL") << u"SIGKILL"_qs << false << false << -1;
}

void TestProgram::endKeepsText()
{
    QFETCH(QString, how);
    QFETCH(bool, refused);
    QFETCH(bool, stored);
    QFETCH(int, exitCode);

    Lane lane;
    const QString setUp = lane.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    QString typed;
    {
        Run run(lane);
        const QString main = run.window();
        QVERIFY2(!main.isEmpty(), qPrintable(run.output()));
        QVERIFY(run.type(main, u"first line\nsecond line"_qs, &typed));
        run.waitIdle();
        OtherProcess other;
        if (refused)
            QVERIFY2(other.hold(lane.store(), u"immediate"_qs), qPrintable(other.output()));
        QTest::qWait(QuietMs);
        run.waitCopyWritten();
        // These two ends leave nothing but what the copy already holds.
        if ((how == u"SIGKILL" || how == u"X server killed") && lane.waitCopyHolds(typed)) {
            qInfo("the copy came later than the quiet time");
            run.waitCopyWritten();
        }

        if (how.startsWith(u"SIG")) {
            const int number = how == u"SIGTERM" ? SIGTERM
                : how == u"SIGHUP"               ? SIGHUP
                : how == u"SIGINT"               ? SIGINT
                : how == u"SIGQUIT"              ? SIGQUIT
                                                 : SIGKILL;
            QVERIFY(run.signal(number));
        } else if (how == u"windowclose") {
            QVERIFY(lane.xdo({ u"windowclose"_qs, main }));
        } else {
            lane.x().kill();
        }
        QVERIFY2(run.finished(), "the program did not end");
        const QString output = run.output();
        QCOMPARE(run.crashed(), exitCode < 0);
        if (exitCode >= 0)
            QVERIFY2(run.exitCode() == exitCode, qPrintable(output));
        if (refused)
            QVERIFY2(other.release(), qPrintable(other.output()));
    }

    if (stored) {
        const QList<std::pair<QString, QString>> notes = Notes(lane.store());
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.front().second, typed);
        QCOMPARE(lane.copy(), std::nullopt);
        return;
    }
    QCOMPARE(Notes(lane.store()).size(), 0);
    if (how == u"X server killed") {
        lane.x().kill();
        const QString again = lane.x().start();
        QVERIFY2(again.isEmpty(), qPrintable(again));
    }
    const QString offered = OfferedAndStored(lane, { QString(), typed });
    QVERIFY2(offered.isEmpty(), qPrintable(offered));
}

void TestProgram::secondCopyTurnedAway()
{
    Lane lane;
    const QString setUp = lane.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    Run first(lane);
    const QString main = first.window();
    QVERIFY2(!main.isEmpty(), qPrintable(first.output()));
    QString typed;
    QVERIFY(first.type(main, u"mine"_qs, &typed));
    first.waitIdle();
    QTest::qWait(QuietMs);
    first.waitCopyWritten();
    const QByteArray store = FileDigest(lane.store());
    const std::optional<RecoveredText> copy = lane.copy();
    QCOMPARE(copy, (RecoveredText { QString(), typed }));

    // One that cannot reach the first's window (another runtime folder) says so in a box and
    // ends with an error once that is dismissed.
    QTemporaryDir otherRuntime;
    QVERIFY(otherRuntime.isValid());
    QProcessEnvironment env = lane.env();
    env.insert(u"XDG_RUNTIME_DIR"_qs, otherRuntime.path());
    Run second(lane, env);
    const QString box = second.window();
    QVERIFY2(!box.isEmpty(), qPrintable(second.output()));
    QVERIFY(second.key(box, u"Return"_qs));
    QVERIFY(second.finished());
    QVERIFY(!second.crashed());
    QCOMPARE(second.exitCode(), 1);
    QCOMPARE(FileDigest(lane.store()), store);
    QCOMPARE(lane.copy(), copy);

    // The first is undisturbed.
    QVERIFY(first.type(main, u" and more"_qs, &typed));
    QVERIFY(first.signal(SIGTERM));
    QVERIFY(first.finished());
    QCOMPARE(first.exitCode(), 0);
    const QList<std::pair<QString, QString>> notes = Notes(lane.store());
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes.front().second, typed);
}

// Lanes run side by side, each with its own X server and store; each cycle starts the program
// (taking over the lock the killed one left), accepts the text offered back, types more (now and
// then saving first), and kills it at a random moment at least QuietMs after the last key; on a
// loaded machine, once the copy has caught up with the keys (those late copies are counted).
void TestProgram::killedAtRandomMoments()
{
    constexpr int Lanes = 5;
    constexpr int Cycles = 10;
    const quint32 seed = qEnvironmentVariableIsSet("TAVRIN_SEED")
        ? quint32(qEnvironmentVariableIntValue("TAVRIN_SEED"))
        : 20091221;
    qInfo("seed %u: %d lanes of %d kills", seed, Lanes, Cycles);
    const QDeadlineTimer deadline(300000);

    QString failures[Lanes];
    int late[Lanes] = {};
    std::unique_ptr<QThread> threads[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        threads[l].reset(QThread::create([l, seed, &deadline, &late, &failure = failures[l]] {
            QRandomGenerator random(seed + quint32(l));
            Lane lane;
            failure = lane.setUp();
            RecoveredText expected;
            bool copyLeft = false;
            for (int cycle = 0; cycle < Cycles && failure.isEmpty(); ++cycle) {
                const QString where = QStringLiteral("lane %1, cycle %2: ").arg(l).arg(cycle);
                if (deadline.hasExpired()) {
                    failure = where + u"out of time"_qs;
                    break;
                }
                Run run(lane);
                const QString main = copyLeft ? run.acceptRestore() : run.window();
                if (main.isEmpty()) {
                    failure = where + u"no window: "_qs + run.output();
                    break;
                }
                bool saved = false;
                if (!expected.text.isEmpty() && random.bounded(4) == 0) {
                    if (!run.key(main, u"ctrl+s"_qs)) {
                        failure = where + u"Ctrl+S not sent"_qs;
                        break;
                    }
                    saved = true;
                }
                QString words;
                for (int w = 0, n = 1 + random.bounded(4); w < n; ++w) {
                    for (int c = 0, len = 1 + random.bounded(6); c < len; ++c)
                        words += QChar(u'a' + random.bounded(26));
                    words += random.bounded(5) == 0 ? u'\n' : u' ';
                }
                if (!run.type(main, words, &expected.text)) {
                    failure = where + u"typing failed"_qs;
                    break;
                }
                run.waitIdle();
                QThread::msleep(QuietMs + random.bounded(800));
                run.waitCopyWritten();
                // A copy that a loaded machine writes late is waited for, and counted.
                if (lane.waitCopyHolds(expected.text)) {
                    ++late[l];
                    run.waitCopyWritten();
                }
                run.signal(SIGKILL);
                run.finished();
                const std::optional<RecoveredText> copy = lane.copy();
                // A save makes the note's key known: the first copy after it names it.
                if (saved && expected.key.isEmpty() && copy)
                    expected.key = copy->key;
                if (copy != expected || (saved && expected.key.isEmpty()))
                    failure = where + u"left behind: "_qs + Show(copy) + u"; typed: "_qs
                        + Show(expected);
                copyLeft = true;
            }
            if (failure.isEmpty())
                failure = OfferedAndStored(lane, expected);
        }));
        threads[l]->start();
    }
    for (const std::unique_ptr<QThread> &thread : threads)
        thread->wait();
    int lateCopies = 0;
    for (const int n : late)
        lateCopies += n;
    qInfo("%d of %d copies came later than the quiet time", lateCopies, Lanes * Cycles);
    for (const QString &failure : failures)
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestProgram::killedRightAfterTyping_data()
{
    QTest::addColumn<int>("delayMs"); // from the program's taking up the last key to SIGKILL
    QTest::addColumn<bool>("wayland"); // a native Wayland window, else an X one
    for (const bool wayland : { false, true }) {
        for (const int ms : { 0, 10, 50, 200 })
            QTest::addRow("%s, %d ms", wayland ? "Wayland" : "X", ms) << ms << wayland;
    }
}

// SIGKILL right after the program took up the last key, before any sync: the journal holds every
// key, and the next start offers exactly what was typed, across 20 rounds (lanes side by side,
// each starting again on what the round before left, so a round's start offers all of it).
void TestProgram::killedRightAfterTyping()
{
    QFETCH(int, delayMs);
    QFETCH(bool, wayland);
    constexpr int Lanes = 4;
    constexpr int Rounds = 5;
    const quint32 seed = qEnvironmentVariableIsSet("TAVRIN_SEED")
        ? quint32(qEnvironmentVariableIntValue("TAVRIN_SEED"))
        : 20240305;
    qInfo("seed %u: %d lanes of %d kills", seed, Lanes, Rounds);
    const QDeadlineTimer deadline(300000);

    QString failures[Lanes];
    std::unique_ptr<QThread> threads[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        threads[l].reset(
            QThread::create([l, seed, delayMs, wayland, &deadline, &failure = failures[l]] {
                QRandomGenerator random(seed + quint32(l) + quint32(delayMs) * 100);
                Lane lane;
                failure = lane.setUp();
                if (failure.isEmpty() && wayland)
                    failure = lane.startWayland(true);
                RecoveredText expected;
                for (int round = 0; round < Rounds && failure.isEmpty(); ++round) {
                    const QString where = QStringLiteral("lane %1, round %2: ").arg(l).arg(round);
                    if (deadline.hasExpired()) {
                        failure = where + u"out of time"_qs;
                        break;
                    }
                    Run run(lane);
                    const QString main = round > 0 ? run.acceptRestore() : run.window();
                    if (main.isEmpty()) {
                        failure = where + u"no window: "_qs + run.output();
                        break;
                    }
                    QString words;
                    for (int c = 0, len = 1 + random.bounded(6); c < len; ++c)
                        words += QChar(u'a' + random.bounded(26));
                    words += random.bounded(3) == 0 ? u"\n"_qs : u" "_qs;
                    words += QChar(u'a' + random.bounded(26));
                    if (!run.type(main, words, &expected.text)) {
                        failure = where + u"typing failed"_qs;
                        break;
                    }
                    run.waitIdle();
                    if (delayMs > 0)
                        QThread::msleep(delayMs);
                    run.signal(SIGKILL);
                    run.finished();
                    if (const std::optional<RecoveredText> copy = lane.copy(); copy != expected)
                        failure = where + u"left behind: "_qs + Show(copy) + u"; typed: "_qs
                            + Show(expected) + run.keysSent();
                }
                if (failure.isEmpty())
                    failure = OfferedAndStored(lane, expected);
            }));
        threads[l]->start();
    }
    for (const std::unique_ptr<QThread> &thread : threads)
        thread->wait();
    for (const QString &failure : failures)
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// The X server dies 0-300 ms after the program took up the last key: the text must be in the
// journal, and the next start (on a new server) offer it back.
// Lanes side by side, each starting again on what the one before left.
void TestProgram::displayLostRightAfterTyping()
{
    constexpr int Lanes = 4;
    constexpr int Rounds = 5;
    const quint32 seed = qEnvironmentVariableIsSet("TAVRIN_SEED")
        ? quint32(qEnvironmentVariableIntValue("TAVRIN_SEED"))
        : 20190310;
    qInfo("seed %u: %d lanes of %d lost displays", seed, Lanes, Rounds);
    const QDeadlineTimer deadline(300000);

    QString failures[Lanes];
    std::unique_ptr<QThread> threads[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        threads[l].reset(QThread::create([l, seed, &deadline, &failure = failures[l]] {
            QRandomGenerator random(seed + quint32(l));
            Lane lane;
            failure = lane.setUp();
            RecoveredText expected;
            for (int round = 0; round < Rounds && failure.isEmpty(); ++round) {
                const QString where = QStringLiteral("lane %1, round %2: ").arg(l).arg(round);
                if (deadline.hasExpired()) {
                    failure = where + u"out of time"_qs;
                    break;
                }
                Run run(lane);
                const QString main = round > 0 ? run.acceptRestore() : run.window();
                if (main.isEmpty()) {
                    failure = where + u"no window: "_qs + run.output();
                    break;
                }
                QString words = round > 0 ? u" "_qs : QString();
                for (int c = 0, len = 1 + random.bounded(8); c < len; ++c)
                    words += QChar(u'a' + random.bounded(26));
                if (random.bounded(3) == 0)
                    words += u"\nnext"_qs;
                if (!run.type(main, words, &expected.text)) {
                    failure = where + u"typing failed"_qs;
                    break;
                }
                run.waitIdle();
                QThread::msleep(random.bounded(301));
                lane.x().kill();
                if (!run.finished() || run.crashed() || run.exitCode() != 1) {
                    failure = where + u"did not end by exit 1: "_qs + run.output();
                    break;
                }
                if (const std::optional<RecoveredText> copy = lane.copy(); copy != expected)
                    failure = where + u"left behind: "_qs + Show(copy) + u"; typed: "_qs
                        + Show(expected);
                else if (const QString again = lane.x().start(); !again.isEmpty())
                    failure = where + again;
            }
            if (failure.isEmpty())
                failure = OfferedAndStored(lane, expected);
        }));
        threads[l]->start();
    }
    for (const std::unique_ptr<QThread> &thread : threads)
        thread->wait();
    for (const QString &failure : failures)
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestProgram::signalDuringRestoreMessage_data()
{
    QTest::addColumn<bool>("refused"); // another process holds the store's write lock
    QTest::newRow("store free") << false;
    QTest::newRow("store locked") << true;
}

// SIGTERM while the start-up says the text came back (the main window not up yet) ends the
// program as it does later: the text stored and exit 0, or, when the store refuses, kept in the
// copy and exit 1.
void TestProgram::signalDuringRestoreMessage()
{
    QFETCH(bool, refused);
    Lane lane;
    const QString setUp = lane.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    const RecoveredText left { QString(), u"typed\r\nbefore the crash"_qs };
    const QString copied = lane.leaveCopy(left);
    QVERIFY2(copied.isEmpty(), qPrintable(copied));
    OtherProcess other;
    if (refused)
        QVERIFY2(other.hold(lane.store(), u"immediate"_qs), qPrintable(other.output()));

    Run run(lane);
    const QString box = run.window(u"Tavrin"_qs);
    QVERIFY2(!box.isEmpty(), qPrintable(run.output()));
    QCOMPARE(lane.xdo({ u"getwindowname"_qs, box }), u"Tavrin"_qs);
    run.waitIdle();
    QVERIFY(run.signal(SIGTERM));
    QVERIFY2(run.finished(), "the program did not end");
    const QString output = run.output();
    QVERIFY2(!run.crashed(), qPrintable(u"ended by the signal: "_qs + output));
    QVERIFY2(run.exitCode() == (refused ? 1 : 0), qPrintable(output));
    if (refused) {
        QVERIFY2(other.release(), qPrintable(other.output()));
        QCOMPARE(Notes(lane.store()).size(), 0);
        QCOMPARE(lane.copy(), left);
        return;
    }
    const QList<std::pair<QString, QString>> notes = Notes(lane.store());
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes.front().second, left.text);
    QCOMPARE(lane.copy(), std::nullopt);
}

void TestProgram::displayLostKeepsJournal_data()
{
    QTest::addColumn<bool>("wayland");
    QTest::newRow("X server killed") << false;
    // Qt's Wayland plugin ends the process with _exit() from a thread of its own.
    QTest::newRow("Wayland compositor killed") << true;
}

// The display goes while the message that the text came back is still open: the journal the
// program began with the restored text holds it, with no hook at the end to write it.
void TestProgram::displayLostKeepsJournal()
{
    QFETCH(bool, wayland);

    Lane lane;
    QString setUp = lane.setUp();
    if (setUp.isEmpty() && wayland)
        setUp = lane.startWayland();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    const RecoveredText left { QString(), u"left\r\nbehind 中"_qs };
    const QString leftOk = lane.leaveCopy(left);
    QVERIFY2(leftOk.isEmpty(), qPrintable(leftOk));
    const auto inode = [&] {
        struct stat info = {};
        return ::lstat(QFile::encodeName(lane.recoveryPath()).constData(), &info) == 0 ? info.st_ino
                                                                                       : ino_t(0);
    };
    const ino_t before = inode();

    Run run(lane);
    QDeadlineTimer deadline(WaitMs);
    while ((inode() == before || inode() == 0) && !deadline.hasExpired() && !run.finished(20)) { }
    QVERIFY2(inode() != before && inode() != 0, qPrintable(run.output()));

    lane.killDisplay();
    QVERIFY2(run.finished(), "the program did not end");
    const QString output = run.output();
    QVERIFY2(!run.crashed() && run.exitCode() == 1, qPrintable(output));
    QCOMPARE(lane.copy(), left);
}

// The keys a user would press: Ctrl+H, Return, Ctrl+S puts a saved-over text back; a delete
// answered with its default, then Ctrl+Shift+T, Return brings the note back.
// Earlier days' copies left by earlier starts: the start after the first paint adds today's,
// checked, and the rotation keeps what it should; 备份…, reached from the keyboard, puts a chosen
// copy's notes back after keeping the store as it was.
void TestProgram::dailyCopyAndRestoreByKeyboard()
{
    Lane lane;
    const QString setUp = lane.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    const QString key = u"2009-06-21-12-46-24.txt"_qs;
    const auto putNote = [&](const QString &path, const QString &text) {
        const Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(path);
        return store && (*store)->InsertNote(key, text);
    };
    QVERIFY(putNote(lane.store(), u"现在的文本"_qs));

    const QString folder = lane.env().value(u"XDG_DATA_HOME"_qs) + u"/tavrin/backups/"_qs
        + backups::folderName(lane.store());
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QDate today = QDate::currentDate();
    for (int back = 1; back <= 400; back += back < 10 ? 1 : 9) {
        const QString copy = folder + u'/' + backups::dailyStamp(today.addDays(-back)) + u".mdb"_qs;
        QVERIFY(createEmptyStore(copy));
        QVERIFY(putNote(copy, u"第 %1 天前的文本"_qs.arg(back)));
    }
    std::vector<backups::Copy> expected = backups::listCopies(folder);
    expected.push_back({ folder + u'/' + backups::dailyStamp(today) + u".mdb"_qs, today,
                         backups::dailyStamp(today), 0 });
    QStringList kept;
    for (const backups::Copy &c : expected) {
        const std::vector<backups::Copy> gone = backups::toRemove(expected);
        if (std::none_of(gone.begin(), gone.end(),
                         [&](const backups::Copy &g) { return g.stamp == c.stamp; }))
            kept << c.stamp;
    }
    std::sort(kept.begin(), kept.end(), std::greater<>());
    QVERIFY(kept.size() < int(expected.size()));
    const auto stamps = [&] {
        QStringList list;
        for (const backups::Copy &c : backups::listCopies(folder))
            list << c.stamp;
        return list;
    };

    Run run(lane);
    const QString main = run.window();
    QVERIFY2(!main.isEmpty(), qPrintable(run.output()));
    QTRY_COMPARE_WITH_TIMEOUT(stamps(), kept, WaitMs);
    QCOMPARE(Notes(expected.back().path),
             (QList<std::pair<QString, QString>> { { key, u"现在的文本"_qs } }));

    // 笔记's last item, up from its first; the list opens on the newest copy, today's, and Down
    // is yesterday's.
    QVERIFY(run.key(main, u"F10"_qs));
    QVERIFY(lane.xdo({ u"key"_qs, u"--delay"_qs, u"200"_qs, u"Right"_qs, u"Up"_qs, u"Return"_qs }));
    const QString window = run.window(u"备份"_qs);
    QVERIFY2(!window.isEmpty(), qPrintable(run.output()));
    QVERIFY(run.key(window, u"Down"_qs));
    QVERIFY(run.key(window, u"Return"_qs));
    // The question (否 by default), then the report of what was put back.
    for (const char *answer : { "y", "Return" }) {
        QString box;
        for (QDeadlineTimer deadline(WaitMs); box.isEmpty() && !deadline.hasExpired();) {
            const std::optional<QString> ids = lane.xdo(
                { u"search"_qs, u"--onlyvisible"_qs, u"--pid"_qs, QString::number(run.pid()) });
            for (const QString &id : ids.value_or(QString()).split(u'\n', Qt::SkipEmptyParts)) {
                const std::optional<QString> name = lane.xdo({ u"getwindowname"_qs, id });
                if (id != main && id != window && name && !name->startsWith(u"备份"_qs))
                    box = id;
            }
        }
        QVERIFY2(!box.isEmpty(), answer);
        QVERIFY(run.key(box, QString::fromLatin1(answer)));
        run.waitIdle();
    }
    QTRY_COMPARE_WITH_TIMEOUT(
        Notes(lane.store()),
        (QList<std::pair<QString, QString>> { { key, u"第 1 天前的文本"_qs } }), WaitMs);
    // The store as it was, kept first as a copy made by hand: restoring it undoes the restore.
    const std::vector<backups::Copy> after = backups::listCopies(folder);
    QVERIFY(std::any_of(after.begin(), after.end(), [&](const backups::Copy &c) {
        return c.stamp.size() > 10
            && Notes(c.path) == QList<std::pair<QString, QString>> { { key, u"现在的文本"_qs } };
    }));
    QVERIFY(run.signal(SIGTERM));
    QVERIFY2(run.finished(), "the program did not end");
    QCOMPARE(run.exitCode(), 0);
}

void TestProgram::historyAndTrashByKeyboard()
{
    Lane lane;
    const QString setUp = lane.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    Run run(lane);
    const QString main = run.window();
    QVERIFY2(!main.isEmpty(), qPrintable(run.output()));
    QString typed;
    QVERIFY(run.type(main, u"first"_qs, &typed));
    QVERIFY(run.key(main, u"ctrl+s"_qs));
    run.waitIdle();
    QVERIFY(run.type(main, u" more"_qs, &typed));
    QVERIFY(run.key(main, u"ctrl+s"_qs));
    run.waitIdle();
    QList<std::pair<QString, QString>> notes = Notes(lane.store());
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes.front().second, u"first more"_qs);
    const QString key = notes.front().first;

    QVERIFY(run.key(main, u"ctrl+h"_qs));
    const QString history = run.window(u"历史版本"_qs);
    QVERIFY2(!history.isEmpty(), qPrintable(run.output()));
    QVERIFY(run.key(history, u"Return"_qs));
    run.waitIdle();
    QVERIFY(run.key(main, u"ctrl+s"_qs));
    run.waitIdle();
    QCOMPARE(Notes(lane.store()), (QList<std::pair<QString, QString>> { { key, u"first"_qs } }));

    QVERIFY(run.key(main, u"ctrl+shift+Delete"_qs));
    QString question;
    for (QDeadlineTimer deadline(WaitMs); question.isEmpty() && !deadline.hasExpired();) {
        const std::optional<QString> ids = lane.xdo(
            { u"search"_qs, u"--onlyvisible"_qs, u"--pid"_qs, QString::number(run.pid()) });
        for (const QString &id : ids.value_or(QString()).split(u'\n', Qt::SkipEmptyParts)) {
            const std::optional<QString> name = lane.xdo({ u"getwindowname"_qs, id });
            if (id != main && name && !name->startsWith(u"历史版本"_qs))
                question = id;
        }
    }
    QVERIFY2(!question.isEmpty(), "no question before the delete");
    QVERIFY(run.key(question, u"Return"_qs)); // 是, the default
    run.waitIdle();
    QTRY_VERIFY_WITH_TIMEOUT(Notes(lane.store()).isEmpty(), WaitMs);

    QVERIFY(run.key(main, u"ctrl+shift+t"_qs));
    const QString trash = run.window(u"回收站"_qs);
    QVERIFY2(!trash.isEmpty(), qPrintable(run.output()));
    QVERIFY(run.key(trash, u"Return"_qs));
    run.waitIdle();
    QTRY_COMPARE_WITH_TIMEOUT(
        Notes(lane.store()), (QList<std::pair<QString, QString>> { { key, u"first"_qs } }), WaitMs);
    QVERIFY(run.signal(SIGTERM));
    QVERIFY2(run.finished(), "the program did not end");
    QCOMPARE(run.exitCode(), 0);
}

void TestProgram::closeRightAfterStart_data()
{
    QTest::addColumn<int>("afterMapMs"); // -1: as soon as the window is created
    QTest::newRow("as the window is created") << -1;
    for (const int ms : { 0, 50, 100, 300 })
        QTest::addRow("%d ms after it is mapped", ms) << ms;
}

// A window manager's close (WM_DELETE_WINDOW) at any moment of the start ends the program, before
// the window is mapped, while it is painted first and while the rows are read; several starts
// each.
void TestProgram::closeRightAfterStart()
{
    QFETCH(int, afterMapMs);
    constexpr int Rounds = 4;
    Lane lane;
    const QString setUp = lane.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    for (int round = 0; round < Rounds; ++round) {
        QProcess closer;
        closer.setProcessEnvironment(lane.env());
        closer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        closer.start(QStringLiteral(XCLOSE_PATH),
                     afterMapMs < 0 ? QStringList { u"created"_qs }
                                    : QStringList { u"mapped"_qs, QString::number(afterMapMs) });
        QVERIFY2(closer.waitForReadyRead(WaitMs), qPrintable(closer.errorString()));
        QVERIFY(closer.readLine().startsWith("ready "));

        Run run(lane);
        const bool ended = run.finished();
        if (closer.state() != QProcess::NotRunning && afterMapMs < 0)
            closer.kill();
        closer.waitForFinished(WaitMs);
        const QByteArray said = closer.readAll();
        QVERIFY2(said.contains("sent "), said.constData());
        QVERIFY2(ended,
                 qPrintable(QStringLiteral("start %1: the close was not taken up").arg(round)));
        const QString output = run.output();
        QVERIFY2(!run.crashed() && run.exitCode() == 0, qPrintable(output));
    }
    QCOMPARE(Notes(lane.store()).size(), 0);
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
