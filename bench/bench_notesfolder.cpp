// The notes folder at each size, once per run: turning it on for a store (every note written to
// an empty folder), a start with the folder already in step (the scan) and a file that lands,
// until its note is in the store. Beside them, not metrics: what the records take in memory once
// loaded, and the longest the thread that owns the store (the window's) went without running its
// events while turning on.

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

// The heap the records take once loaded, in bytes.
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
    const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    notesFolder::Reconciler sync(disk, reads, writes, **kept);
    if (!sync.load() || !sync.hasRecords())
        Fail(QStringLiteral("no records loaded"));
    return double(mallinfo2().uordblks + mallinfo2().hblkhd - before);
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
    for (auto _ : state) {
        on = RunFirstSync(**store, folder, states);
        Check(on, notes, "turning on");
        scan = RunFirstSync(**store, folder, states);
        Check(scan, 0, "the scan");
        records = RecordsBytes(**store, folder, states);
        landed = Landed(**store, folder, states);
        state.SetIterationTime(on.seconds);
    }
    RemoveFiles(folder);
    state.counters["turn_on_ms"] = on.seconds * 1e3;
    state.counters["scan_ms"] = scan.seconds * 1e3;
    state.counters["landed_ms"] = landed * 1e3;
    state.counters["records_mb"] = records / 1e6;
    state.counters["worst_gap_ms"] = on.worstGapMs;
    state.counters["progress_shown"] = double(on.progressShown);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const RunOptions o = RunOptions::Parse(argc, argv);
    for (int n : o.notes)
        RegisterTimed("notesfolder/" + QByteArray::number(n), NotesFolder, n)->Iterations(1);
    return RunBenchmarks(argc, argv);
}
