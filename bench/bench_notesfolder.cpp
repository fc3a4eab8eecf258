// The notes folder at each size, once per run: turning it on for a store (every note written to
// an empty folder), a start with the folder already in step (the scan) and a file that lands,
// until its note is in the store. Beside them, not metrics: what the records take in memory once
// loaded, and the longest the thread that owns the store (the window's) went without running its
// events while turning on; and, in a process of its own, what a start with the folder in step
// adds to private memory and how often the window's thread wakes once all is quiet.

#include "benchstore.h"
#include "runbenchmarks.h"

#include "editing/clock.h"
#include "notesfolder/foldersync.h"
#include "notesfolder/reconciler.h"
#include "store/folderstates.h"
#include "store/notestore.h"
#include "store/notetexts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <thread>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::bench;

namespace {

struct FirstSync
{
    double seconds = 0;
    notesFolder::SyncReport report;
    double worstGapMs = 0; // between two turns of the store thread's event loop
    qsizetype progressShown = 0;
};

// One FolderSync from its start to the end of its first full sync.
FirstSync RunFirstSync(NoteStore &store, const QString &folder, const QString &states)
{
    SystemClock clock;
    notesFolder::FolderSync sync(store, clock, folder, states);
    FirstSync out;
    bool got = false;
    QEventLoop loop;
    QObject::connect(&sync, &notesFolder::FolderSync::synced, &loop,
                     [&](const notesFolder::SyncReport &r) {
                         // The first: a look again after it (the folder made) may follow.
                         if (!got) {
                             got = true;
                             out.report = r;
                         }
                         loop.quit();
                     });
    QObject::connect(&sync, &notesFolder::FolderSync::progress, &loop,
                     [&](qsizetype) { ++out.progressShown; });
    QElapsedTimer beat;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, &loop, [&] {
        out.worstGapMs = std::max(out.worstGapMs, beat.nsecsElapsed() / 1e6);
        beat.restart();
    });
    QElapsedTimer t;
    t.start();
    beat.start();
    ticks.start();
    sync.start();
    loop.exec();
    out.seconds = t.nsecsElapsed() / 1e9;
    return out;
}

void Check(const FirstSync &s, qsizetype written, const char *what)
{
    if (!s.report.errors.empty())
        Fail(QString::fromUtf8(what) + QStringLiteral(": ") + s.report.errors.front().detail);
    if (s.report.filesWritten != written)
        Fail(QString::fromUtf8(what)
             + QStringLiteral(": %1 files written, not %2 (%3 skipped, %4 taken, missing %5)")
                   .arg(s.report.filesWritten)
                   .arg(written)
                   .arg(s.report.skipped.size())
                   .arg(s.report.notesTaken)
                   .arg(s.report.folderMissing));
}

// The process's private memory (what a system monitor shows as its own), in bytes.
double PrivateBytes()
{
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read ") + rollup.fileName());
    double kb = 0;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Private_Clean:") || line.startsWith("Private_Dirty:"))
            kb += line.simplified().split(' ').value(1).toDouble();
    }
    return kb * 1024;
}

// What the records add to private memory once loaded, in bytes: their arrays are pages of their
// own, outside the heap.
double RecordsBytes(NoteStore &store, const QString &folder, const QString &states)
{
    Result<std::unique_ptr<FolderStates>> kept = FolderStates::open(states, folder);
    Result<std::unique_ptr<NoteTexts>> texts = NoteTexts::open(store.address());
    if (!kept || !texts)
        Fail(QStringLiteral("cannot open the records"));
    SystemClock clock;
    notesFolder::DiskFolder disk(folder);
    notesFolder::TextsReads reads(**texts);
    notesFolder::DirectWrites writes(store, clock);
    malloc_trim(0);
    const double before = PrivateBytes();
    notesFolder::Reconciler sync(disk, reads, writes, **kept);
    if (!sync.load() || !sync.hasRecords())
        Fail(QStringLiteral("no records loaded"));
    return PrivateBytes() - before;
}

// A file renamed into the folder, as a carrier lands one, until its note is in the store.
double Landed(NoteStore &store, const QString &folder, const QString &states)
{
    SystemClock clock;
    notesFolder::FolderSync sync(store, clock, folder, states);
    QEventLoop ready;
    QObject::connect(&sync, &notesFolder::FolderSync::synced, &ready, &QEventLoop::quit);
    sync.start();
    ready.exec();
    const QString key = QStringLiteral("2099-01-01-00-00-00.txt");
    QFile landing(folder + QStringLiteral("/.landing.tmp"));
    if (!landing.open(QIODevice::WriteOnly) || landing.write("landed") != 6)
        Fail(QStringLiteral("cannot write ") + landing.fileName());
    landing.close();
    QElapsedTimer t;
    t.start();
    if (!QFile::rename(landing.fileName(), folder + u'/' + key))
        Fail(QStringLiteral("cannot rename ") + landing.fileName());
    QTimer poll;
    QEventLoop in;
    QObject::connect(&poll, &QTimer::timeout, &in, [&] {
        const Result<std::optional<QString>> text = store.readNoteText(key);
        if ((text && text->has_value()) || t.elapsed() > 60000)
            in.quit();
    });
    poll.start(5);
    in.exec();
    if (!store.readNoteText(key)->has_value())
        Fail(QStringLiteral("the landed file did not reach the store"));
    return t.nsecsElapsed() / 1e9;
}

// How often this thread has gone to sleep and been woken.
qint64 Sleeps()
{
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read ") + status.fileName());
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.simplified().split(' ').value(1).toLongLong();
    }
    Fail(QStringLiteral("no voluntary_ctxt_switches"));
}

// The child's part: a fresh process opens the store, turns the folder on (already in step), waits
// for the scan and then idles; it prints what the folder added to its private memory and the
// window thread's wake-ups a minute.
int InStep(const QString &storePath, const QString &folder, const QString &states)
{
    Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(storePath);
    if (!store)
        Fail(store.error().detail);
    const double before = PrivateBytes();
    SystemClock clock;
    notesFolder::FolderSync sync(**store, clock, folder, states);
    QEventLoop ready;
    QObject::connect(&sync, &notesFolder::FolderSync::synced, &ready, &QEventLoop::quit);
    sync.start();
    ready.exec();
    // What comes just after the scan (its records written, the list told) settles first.
    QEventLoop settle;
    QTimer::singleShot(2000, &settle, &QEventLoop::quit);
    settle.exec();
    const double after = PrivateBytes();
    constexpr int IdleMs = 20000;
    QEventLoop idle;
    QTimer::singleShot(IdleMs, &idle, &QEventLoop::quit);
    const qint64 sleeps = Sleeps();
    idle.exec();
    // Less the one wake that ends the wait.
    const double wakes = std::max<qint64>(0, Sleeps() - sleeps - 1) * 60000.0 / IdleMs;
    std::printf("in-step %f %f\n", (after - before) / 1e6, wakes);
    return 0;
}

struct InStepFigures
{
    double addedMb = 0;
    double wakesPerMinute = 0;
};

InStepFigures RunInStep(const QString &store, const QString &folder, const QString &states)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--in-step"), store, folder, states });
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        Fail(QStringLiteral("the in-step child failed"));
    const QList<QByteArray> words = child.readAllStandardOutput().simplified().split(' ');
    if (words.size() != 3 || words[0] != "in-step")
        Fail(QStringLiteral("the in-step child said nothing"));
    return { words[1].toDouble(), words[2].toDouble() };
}

// The folder's files removed by several threads: one by one, a file's freed blocks are waited
// for in turn, and a million of them take minutes.
void RemoveFiles(const QString &folder)
{
    std::vector<QByteArray> names;
    const QByteArray path = QFile::encodeName(folder);
    if (DIR *dir = ::opendir(path.constData())) {
        while (const struct dirent *d = ::readdir(dir)) {
            if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
                names.push_back(path + '/' + d->d_name);
        }
        ::closedir(dir);
    }
    std::atomic<size_t> next = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < names.size();)
                ::unlink(names[i].constData());
        });
    for (std::thread &t : threads)
        t.join();
}

void NotesFolder(benchmark::State &state, int notes)
{
    // The folder and the records beside the store's copy, removed with it.
    const StoreCopy copy(PlainStore(notes));
    Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(copy.path());
    if (!store)
        Fail(store.error().detail);
    const QString folder = copy.folder() + QStringLiteral("/notes");
    const QString states = copy.folder() + QStringLiteral("/agreed");
    FirstSync on, scan;
    double records = 0, landed = 0;
    InStepFigures inStep;
    for (auto _ : state) {
        on = RunFirstSync(**store, folder, states);
        Check(on, notes, "turning on");
        scan = RunFirstSync(**store, folder, states);
        Check(scan, 0, "the scan");
        records = RecordsBytes(**store, folder, states);
        landed = Landed(**store, folder, states);
        inStep = RunInStep(copy.path(), folder, states);
        state.SetIterationTime(on.seconds);
    }
    RemoveFiles(folder);
    state.counters["turn_on_ms"] = on.seconds * 1e3;
    state.counters["scan_ms"] = scan.seconds * 1e3;
    state.counters["landed_ms"] = landed * 1e3;
    state.counters["records_mb"] = records / 1e6;
    state.counters["worst_gap_ms"] = on.worstGapMs;
    state.counters["in_step_added_mb"] = inStep.addedMb;
    state.counters["idle_wakes_per_min"] = inStep.wakesPerMinute;
    state.counters["progress_shown"] = double(on.progressShown);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--in-step") == 0)
        return InStep(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                      QString::fromLocal8Bit(argv[4]));
    const RunOptions o = RunOptions::Parse(argc, argv);
    for (int n : o.notes)
        RegisterTimed("notesfolder/" + QByteArray::number(n), NotesFolder, n)->Iterations(1);
    return RunBenchmarks(argc, argv);
}
