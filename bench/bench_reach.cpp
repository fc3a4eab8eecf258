// The program reached from a shell, in processes of the real tavrin against fixed budgets: --new
// with no window (start to the note stored, which its end follows), --new handed to a running
// window (start to the row stored: the window answers once it is committed), --list, --find for
// a three-character word over the index a window's session kept (and, for the record, with none
// kept, by a scan of every note), and a second start handing over (start to the running window's
// activation, which its answer follows). Each is the time from the process's start to its end.

#include "benchstore.h"
#include "find/findcache.h"
#include "find/findservice.h"
#include "reach/handover.h"
#include "runbenchmarks.h"
#include "store/notestore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace tavrin;
using namespace tavrin::bench;

namespace {

double Now()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs tavrin with args, its output to /dev/null; the seconds from its start to its end.
double Timed(const QStringList &args)
{
    QList<QByteArray> bytes { QByteArrayLiteral(TAVRIN_PATH) };
    for (const QString &a : args)
        bytes << a.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const double start = Now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        Fail(QStringLiteral("cannot start tavrin"));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    const double seconds = Now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(QStringLiteral("tavrin %1 failed").arg(args.join(u' ')));
    return seconds;
}

// The window on the store, up once it listens for a second start.
class Window
{
public:
    explicit Window(const QString &store)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(TAVRIN_PATH), { QStringLiteral("--store"), store });
        m_process.waitForStarted(600000);
        const QString socket = handover::socketPath(store);
        if (socket.isEmpty())
            Fail(QStringLiteral("no runtime folder for the window's socket"));
        QDeadlineTimer deadline(600000);
        while (!QFileInfo::exists(socket) && !deadline.hasExpired()
               && m_process.state() == QProcess::Running)
            QThread::msleep(20);
        if (!QFileInfo::exists(socket))
            Fail(QStringLiteral("the window did not come up on %1").arg(store));
        // Its start's own work (the list, find's index, the damage check, the daily backup)
        // done: no CPU used for a second.
        qint64 last = -1;
        for (int quiet = 0; quiet < 5 && !deadline.hasExpired();) {
            QThread::msleep(200);
            const qint64 now = cpuTicks();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
    }
    ~Window()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(600000))
            m_process.kill();
    }

private:
    qint64 cpuTicks() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        // utime and stime: the 12th and 13th fields after the name in parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
    }

    QProcess m_process;
};

enum class Kind { NewAlone, NewHanded, List, Find, FindScan, HandOver };

// The find index a window's session keeps for the store, made here as a session makes it; and
// removed again at the end, since each run's copy is a store of its own.
class KeptIndex
{
public:
    explicit KeptIndex(const QString &store)
        : m_cache(store)
    {
        const Result<std::unique_ptr<NoteStore>> opened = NoteStore::OpenStore(store);
        if (!opened)
            Fail(opened.error().detail);
        FindService service(**opened);
        bool indexed = false;
        QObject context;
        QObject::connect(&service, &FindService::resultsReady, &context,
                         [&](const FindResults &r) { indexed = !r.building && !r.scanned; });
        QDeadlineTimer deadline(600000);
        while (!indexed && !deadline.hasExpired()) {
            service.find(QStringLiteral("的"));
            QDeadlineTimer answer(500);
            while (!indexed && !answer.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        if (!indexed)
            Fail(QStringLiteral("no find index was made for ") + store);
    }
    ~KeptIndex() { m_cache.discard(); }

private:
    FindCache m_cache;
};

void Reach(benchmark::State &state, Kind kind, int notes)
{
    const StoreCopy copy(PlainStore(notes));
    const QStringList store { QStringLiteral("--store"), copy.path() };
    std::unique_ptr<Window> window;
    if (kind == Kind::NewHanded || kind == Kind::HandOver)
        window = std::make_unique<Window>(copy.path());
    std::unique_ptr<KeptIndex> kept;
    if (kind == Kind::Find)
        kept = std::make_unique<KeptIndex>(copy.path());
    QStringList args = store;
    switch (kind) {
    case Kind::NewAlone:
    case Kind::NewHanded:
        args << QStringLiteral("--new") << QStringLiteral("会议记录\n第二行");
        break;
    case Kind::List:
        args << QStringLiteral("--list");
        break;
    case Kind::Find:
    case Kind::FindScan:
        args << QStringLiteral("--find") << QStringLiteral("计划表");
        break;
    case Kind::HandOver:
        break;
    }
    double total = 0;
    double worst = 0;
    for (auto _ : state) {
        const double seconds = Timed(args);
        state.SetIterationTime(seconds);
        total += seconds;
        worst = std::max(worst, seconds);
    }
    state.counters["ours_ms"] = total / double(state.iterations()) * 1e3;
    state.counters["worst_ms"] = worst * 1e3;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The window's socket needs a runtime folder; the window must start no session bus.
    QTemporaryDir runtime;
    if (!QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR")).isDir()) {
        QFile::setPermissions(runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    const RunOptions o = RunOptions::Parse(argc, argv);
    const std::pair<const char *, Kind> kinds[] = {
        { "reach-new", Kind::NewAlone },       { "reach-new-handed", Kind::NewHanded },
        { "reach-list", Kind::List },          { "reach-find", Kind::Find },
        { "reach-find-scan", Kind::FindScan }, { "reach-handover", Kind::HandOver },
    };
    for (int n : o.notes) {
        for (const auto &[name, kind] : kinds) {
            const bool heavy = kind == Kind::List || kind == Kind::Find || kind == Kind::FindScan;
            RegisterTimed(QByteArray(name) + '/' + QByteArray::number(n), Reach, kind, n)
                ->Iterations(o.smoke     ? 1
                                 : heavy ? 3
                                         : 10);
        }
    }
    return RunBenchmarks(argc, argv);
}
