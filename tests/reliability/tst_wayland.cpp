// The real program on a Wayland display of its own (weston without a screen), as on a Wayland
// desktop with qt6-wayland: its window comes up natively, SIGTERM ends it cleanly, and the
// compositor killed under it leaves the unsaved text in the recovery copy for the next start.
// No keys reach a Wayland window from outside (XTEST is X's), so the unsaved text is put in as a
// recovery copy, which the program restores into the editor at start.

#include "listrows.h"
#include "realprogram.h"
#include "session/recoveryfile.h"
#include "store/notestore.h"
#include "store/schema.h"
#include "storeprobe.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <map>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tavrin;
using tavrin::test::FileDigest;

namespace {

constexpr int WaitMs = 20000;

struct Note
{
    QString key;
    QString text;
};
const Note First { QStringLiteral("2009-06-20-10-00-00.txt"), QStringLiteral("first") };
const Note Second { QStringLiteral("2009-06-21-12-46-24.txt"), QStringLiteral("second") };

// Whether a client can connect to the Unix socket at path now.
bool Listening(const QString &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::copy(name.begin(), name.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected
        = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A headless weston with its own runtime folder and socket, its protocol log in a file.
class Weston
{
public:
    explicit Weston(QString folder)
        : m_folder(std::move(folder))
    { }
    ~Weston() { kill(); }

    // Empty once clients can connect, else why not.
    QString start()
    {
        ++m_starts;
        m_runtime = m_folder + QStringLiteral("/runtime-%1").arg(m_starts);
        if (!QDir().mkpath(m_runtime)
            || !QFile::setPermissions(m_runtime,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner))
            return QStringLiteral("cannot make ") + m_runtime;
        m_log = m_runtime + QStringLiteral("/weston.log");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        env.insert(QStringLiteral("HOME"), m_folder);
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("weston"),
                        { QStringLiteral("--backend=headless-backend.so"),
                          QStringLiteral("--socket=") + socket(), QStringLiteral("--no-config"),
                          QStringLiteral("--idle-time=0"),
                          QStringLiteral("--logger-scopes=log,proto"),
                          QStringLiteral("--log=") + m_log });
        if (!m_process.waitForStarted(WaitMs))
            return QStringLiteral("weston did not start: ") + m_process.errorString();
        QDeadlineTimer deadline(WaitMs);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            if (Listening(m_runtime + u'/' + socket()))
                return {};
            m_process.waitForFinished(50);
        }
        return QStringLiteral("weston is not listening: ")
            + QString::fromLocal8Bit(m_process.readAll());
    }
    // As a crash of the compositor: every client loses its connection.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(WaitMs);
    }

    QString runtime() const { return m_runtime; }
    QString socket() const { return QStringLiteral("wayland-tavrin-%1").arg(m_starts); }

    // The title of the first toplevel window of the program (by its app id) that has shown a
    // frame: a buffer attached to its surface and committed. Nothing until then.
    std::optional<QString> shownWindow() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        static const QRegularExpression request(
            QStringLiteral(R"(\[proto\] client (\S+) rq (\w+)@(\d+)\.(\w+)\((.*)\)$)"));
        static const QRegularExpression newId(QStringLiteral(R"(new id \w+@(\d+))"));
        static const QRegularExpression object(QStringLiteral(R"(wl_surface@(\d+))"));
        // Per client: surface of each xdg_surface, xdg_surface of each toplevel, titles.
        std::map<QString, std::map<QString, QString>> surfaceOf, xdgOf, titleOf;
        std::map<QString, std::set<QString>> ours, attached; // toplevels; surfaces with a buffer
        for (const QByteArray &raw : file.readAll().split('\n')) {
            const QRegularExpressionMatch m = request.match(QString::fromUtf8(raw));
            if (!m.hasMatch())
                continue;
            const QString client = m.captured(1), type = m.captured(2), id = m.captured(3),
                          call = m.captured(4), args = m.captured(5);
            if (type == u"xdg_wm_base" && call == u"get_xdg_surface")
                surfaceOf[client][newId.match(args).captured(1)] = object.match(args).captured(1);
            else if (type == u"xdg_surface" && call == u"get_toplevel")
                xdgOf[client][newId.match(args).captured(1)] = id;
            else if (type == u"xdg_toplevel" && call == u"set_title")
                titleOf[client][id] = args.mid(1, args.size() - 2);
            else if (type == u"xdg_toplevel" && call == u"set_app_id"
                     && args == QStringLiteral("\"" TAVRIN_APP_ID "\""))
                ours[client].insert(id);
            else if (type == u"wl_surface" && call == u"attach" && !args.startsWith(u"nil"))
                attached[client].insert(id);
            else if (type == u"wl_surface" && call == u"commit" && attached[client].count(id)) {
                for (const QString &toplevel : ours[client]) {
                    if (surfaceOf[client][xdgOf[client][toplevel]] == id)
                        return titleOf[client][toplevel];
                }
            }
        }
        return std::nullopt;
    }

    // How many clients made a toplevel window of the program (by its app id).
    int programClients() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        static const QRegularExpression appId(QStringLiteral(
            R"re(\[proto\] client (\S+) rq xdg_toplevel@\d+\.set_app_id\("(.*)"\)$)re"));
        std::set<QString> clients;
        for (const QByteArray &raw : file.readAll().split('\n')) {
            const QRegularExpressionMatch m = appId.match(QString::fromUtf8(raw));
            if (m.hasMatch() && m.captured(2) == QStringLiteral(TAVRIN_APP_ID))
                clients.insert(m.captured(1));
        }
        return int(clients.size());
    }

private:
    QString m_folder;
    QString m_runtime;
    QString m_log;
    int m_starts = 0;
    QProcess m_process;
};

// A store with two notes, a home of its own and a compositor.
class Lane
{
public:
    QString setUp()
    {
        if (!m_dir.isValid())
            return m_dir.errorString();
        if (const Result<> made = createEmptyStore(store()); !made)
            return made.error().detail;
        const Result<std::unique_ptr<NoteStore>> opened = NoteStore::OpenStore(store());
        if (!opened)
            return opened.error().detail;
        for (const Note &note : { First, Second }) {
            if (const auto stored = (*opened)->InsertNote(note.key, note.text); !stored)
                return stored.error().detail;
        }
        if (const QString made = m_home.make(); !made.isEmpty())
            return made;
        // The copy is found as the program finds it, through the state folder.
        qputenv("XDG_STATE_HOME", m_home.folder("state").toLocal8Bit());
        return m_weston.start();
    }

    QString store() const { return m_dir.filePath(NoteStore::FileName); }
    Weston &weston() { return m_weston; }

    QProcessEnvironment env() const
    {
        QProcessEnvironment env = m_home.env();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_weston.runtime());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_weston.socket());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        // Nothing to fall back to: the window is a Wayland one or none.
        env.remove(QStringLiteral("DISPLAY"));
        return env;
    }

    RecoveryFile copyFile() const
    {
        const Result<RecoveryFile> file = RecoveryFile::forStore(store());
        return file ? *file : RecoveryFile(QString());
    }
    std::optional<RecoveredText> copy() const
    {
        const Result<std::optional<RecoveredText>> read = copyFile().read();
        if (!read)
            return RecoveredText { QStringLiteral("<unreadable>"), read.error().detail };
        return *read;
    }

private:
    QTemporaryDir m_dir;
    test::OwnHome m_home { m_dir.path() };
    Weston m_weston { m_dir.filePath(QStringLiteral("weston")) };
};

// One start of the program in a lane.
class Run : public test::ProgramRun
{
public:
    explicit Run(Lane &lane)
        : ProgramRun(QStringLiteral(TAVRIN_PATH), { QStringLiteral("--store"), lane.store() },
                     lane.env())
        , m_lane(lane)
    { }

    // The title of its first window once it has shown a frame; nothing if the time is up or
    // the program ended.
    std::optional<QString> window()
    {
        QDeadlineTimer deadline(WaitMs);
        while (!deadline.hasExpired() && running()) {
            if (const std::optional<QString> title = m_lane.weston().shownWindow())
                return title;
            finished(50);
        }
        return std::nullopt;
    }

private:
    Lane &m_lane;
};

// The store's notes as key and text.
std::map<QString, QString> Notes(const QString &path)
{
    const Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(path);
    if (!store)
        return { { QStringLiteral("<unopenable>"), store.error().detail } };
    const Result<std::vector<NoteRow>> rows = test::ListNoteRows(**store);
    if (!rows)
        return { { QStringLiteral("<unlisted>"), rows.error().detail } };
    std::map<QString, QString> notes;
    for (const NoteRow &row : *rows) {
        const Result<std::optional<QString>> text = (*store)->readNoteText(row.key);
        notes[row.key] = text ? text->value_or(QStringLiteral("<none>")) : QStringLiteral("<?>");
    }
    return notes;
}

// The file's inode: a copy written again is a new file renamed over the old one.
ino_t Inode(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT
private slots:
    void windowUpAndSigterm();
    void compositorKilled();
    void secondStartHandsOver();
};

void TestWayland::windowUpAndSigterm()
{
    Lane lane;
    const QString setUp = lane.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    const QByteArray before = FileDigest(lane.store());

    Run run(lane);
    const std::optional<QString> title = run.window();
    QVERIFY2(title, qPrintable(run.output()));
    QCOMPARE(*title, QStringLiteral("Tavrin"));
    QVERIFY(run.signal(SIGTERM));
    QVERIFY2(run.finished(), "the program did not end on SIGTERM");
    const QString output = run.output();
    QVERIFY2(!run.crashed() && run.exitCode() == 0, qPrintable(output));
    QCOMPARE(FileDigest(lane.store()), before);
    QCOMPARE(lane.copy(), std::nullopt);
}

void TestWayland::compositorKilled()
{
    Lane lane;
    const QString setUp = lane.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    const RecoveredText unsaved { First.key, QStringLiteral("changed\r\nand not saved") };
    const RecoveryFile file = lane.copyFile();
    QVERIFY2(file.write(unsaved), qPrintable(file.path()));
    const ino_t seeded = Inode(file.path());
    const QByteArray before = FileDigest(lane.store());

    {
        Run run(lane);
        // The message that the text is back; the editor holds it behind it, unsaved.
        QVERIFY2(run.window(), qPrintable(run.output()));
        // The program begins its own journal with the restored text.
        QDeadlineTimer deadline(WaitMs);
        while (Inode(file.path()) == seeded && !deadline.hasExpired())
            QThread::msleep(20);
        QVERIFY2(Inode(file.path()) != seeded, "the program did not keep the restored text");
        QCOMPARE(lane.copy(), unsaved);

        lane.weston().kill();
        QVERIFY2(run.finished(), "the program did not end with its compositor");
        const QString output = run.output();
        QVERIFY2(!run.crashed() && run.exitCode() == 1, qPrintable(output));
        // Qt's words for the lost connection, and nothing else: no warning of the journal, no
        // sanitizer's report.
        for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts))
            QVERIFY2(line.startsWith(u"The Wayland connection "), qPrintable(output));
    }
    // No end hook ran, and none was needed: the journal holds the editor's text, and nothing
    // else was written.
    QCOMPARE(lane.copy(), unsaved);
    QCOMPARE(FileDigest(lane.store()), before);

    // The next start offers it back; SIGTERM then stores it.
    const QString again = lane.weston().start();
    QVERIFY2(again.isEmpty(), qPrintable(again));
    Run next(lane);
    QVERIFY2(next.window(), qPrintable(next.output()));
    QVERIFY(next.signal(SIGTERM));
    QVERIFY2(next.finished(), "the next start did not end on SIGTERM");
    const QString output = next.output();
    QVERIFY2(!next.crashed() && next.exitCode() == 0, qPrintable(output));
    const std::map<QString, QString> notes = Notes(lane.store());
    QCOMPARE(notes.size(), size_t(2));
    QCOMPARE(notes.at(First.key), unsaved.text);
    QCOMPARE(notes.at(Second.key), Second.text);
    QCOMPARE(lane.copy(), std::nullopt);
}

// A second start on the store, with the launcher's activation token, hands it to the running
// window and ends with status 0 without a window of its own; a note from the shell goes
// through the running window too.
void TestWayland::secondStartHandsOver()
{
    Lane lane;
    const QString setUp = lane.setUp();
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
    Run run(lane);
    QVERIFY2(run.window(), qPrintable(run.output()));

    QProcessEnvironment env = lane.env();
    env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("token-from-the-launcher"));
    test::ProgramRun second(QStringLiteral(TAVRIN_PATH),
                            { QStringLiteral("--store"), lane.store() }, env);
    QVERIFY(second.finished());
    const QString said = second.output();
    QVERIFY2(!second.crashed() && second.exitCode() == 0, qPrintable(said));
    QVERIFY2(said.isEmpty(), qPrintable(said));
    QCOMPARE(lane.weston().programClients(), 1);

    test::ProgramRun note(QStringLiteral(TAVRIN_PATH),
                          { QStringLiteral("--store"), lane.store(), QStringLiteral("--new"),
                            QStringLiteral("from the shell") },
                          env);
    QVERIFY(note.finished());
    const QString key = note.output().trimmed();
    QVERIFY2(!note.crashed() && note.exitCode() == 0, qPrintable(key));
    QVERIFY(run.running());
    QVERIFY(run.signal(SIGTERM));
    QVERIFY(run.finished());
    QCOMPARE(run.exitCode(), 0);
    const std::map<QString, QString> notes = Notes(lane.store());
    QCOMPARE(notes.size(), size_t(3));
    QCOMPARE(notes.at(key), QStringLiteral("from the shell"));
}

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
