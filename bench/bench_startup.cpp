// Start-up to the first painted window and the window's peak memory, measured on separate
// processes of tavrin_startup_probe, beside their floors: the same start on an empty store plus
// the list's read on a fresh connection, and the UTF-16 size of what the list shows.

#include "benchstore.h"
#include "paired.h"
#include "runbenchmarks.h"

#include <QCoreApplication>
#include <QFile>
#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace tavrin;
using namespace tavrin::bench;

namespace {

struct ProbeResult
{
    double seconds = 0; // spawn to the first paint
    double readySeconds = 0; // spawn to the list read, which follows the first paint
    qint64 peakKb = 0;
};

qint64 MonotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

ProbeResult RunProbe(const QString &folder, bool save)
{
    const QByteArray probe
        = (QCoreApplication::applicationDirPath() + QStringLiteral("/tavrin_startup_probe"))
              .toLocal8Bit();
    const QByteArray dir = folder.toLocal8Bit();
    char *args[] = { const_cast<char *>(probe.constData()), const_cast<char *>(dir.constData()),
                     const_cast<char *>("--save"), nullptr };
    if (!save)
        args[2] = nullptr;

    int out[2];
    if (pipe(out) != 0)
        Fail(QStringLiteral("pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid = 0;
    const qint64 start = MonotonicNs();
    const int rc = posix_spawn(&pid, probe.constData(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0)
        Fail(QStringLiteral("cannot start %1").arg(QString::fromLocal8Bit(probe)));

    QByteArray text;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buffer, n);
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(QStringLiteral("the probe failed on %1").arg(folder));

    ProbeResult result;
    qint64 paintNs = -1;
    qint64 readyNs = -1;
    for (const QByteArray &field : text.trimmed().split(' ')) {
        if (field.startsWith("paint_ns="))
            paintNs = field.mid(9).toLongLong();
        else if (field.startsWith("ready_ns="))
            readyNs = field.mid(9).toLongLong();
        else if (field.startsWith("hwm_kb="))
            result.peakKb = field.mid(7).toLongLong();
    }
    if (paintNs < start || readyNs < paintNs || result.peakKb <= 0)
        Fail(QStringLiteral("the probe said: ") + QString::fromLocal8Bit(text));
    result.seconds = double(paintNs - start) / 1e9;
    result.readySeconds = double(readyNs - start) / 1e9;
    return result;
}

StorePlan Plain(int notes)
{
    StorePlan plan = PlainStore(notes);
    plan.longNotes = notes > 0 ? plan.longNotes : 0;
    return plan;
}

// The list's read as a new process makes it: open, read every row, close.
double ColdListRead(const QString &path)
{
    const qint64 start = MonotonicNs();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK)
        Fail(QStringLiteral("cannot open ") + path);
    benchmark::DoNotOptimize(FloorListRead(db));
    sqlite3_close(db);
    return double(MonotonicNs() - start) / 1e9;
}

// Ours on the full store against the empty store's start plus a fresh read of the full list; the
// counter ready_ms says when ours had the list, which it reads after the first paint.
void Startup(benchmark::State &state, int notes)
{
    const StoreCopy full(Plain(notes));
    const StoreCopy empty(Plain(0));
    Paired pair(state);
    double ready = 0;
    const Paired::Step ours { {}, {}, {}, [&] {
                                 const ProbeResult r = RunProbe(full.folder(), false);
                                 ready += r.readySeconds;
                                 return r.seconds;
                             } };
    const Paired::Step floor { {}, {}, {}, [&] {
                                  return RunProbe(empty.folder(), false).seconds
                                      + ColdListRead(full.path());
                              } };
    for (auto _ : state)
        pair.iteration(ours, floor);
    state.counters["ready_ms"]
        = benchmark::Counter(ready * 1e3, benchmark::Counter::kAvgIterations);
}

// Counters only: the window's peak with the notes minus that with none, after one save each,
// and the UTF-16 bytes of the list's keys, titles and row texts.
void Memory(benchmark::State &state, int notes)
{
    const StoreCopy empty(Plain(0));
    const StoreCopy full(Plain(notes));
    ListSize size;
    if (const auto s = MeasureListSize(full.path(), size); !s)
        Fail(s.error().detail);
    qint64 ours = 0;
    for (auto _ : state) {
        const qint64 none = RunProbe(empty.folder(), true).peakKb;
        const qint64 some = RunProbe(full.folder(), true).peakKb;
        ours = (some - none) * 1024;
        state.SetIterationTime(1e-3);
    }
    state.counters["ours_bytes"] = double(ours);
    state.counters["floor_bytes"] = double(size.utf16Bytes);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const RunOptions o = RunOptions::Parse(argc, argv);
    for (const int notes : o.notes) {
        const QByteArray size = "/" + QByteArray::number(notes);
        auto *startup
            = benchmark::RegisterBenchmark(("startup" + size).constData(), Startup, notes);
        startup->UseManualTime()->Unit(benchmark::kMillisecond);
        if (!o.smoke)
            startup->MinTime(2.0); // a process start is a small sample
        benchmark::RegisterBenchmark(("memory" + size).constData(), Memory, notes)
            ->UseManualTime()
            ->Iterations(1);
    }
    return RunBenchmarks(argc, argv);
}
