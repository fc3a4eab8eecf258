// Find: one keystroke in the find window's field until its results are painted, for queries of
// 1, 2, 3 and 8 characters, Chinese and Latin, against budgets of 50 ms (1-2 characters) and
// 20 ms (more), worst of every repetition; the first search of a session, the index kept from
// the last one, against 300 ms; the first search with nothing kept, against 1 s; the index's
// private memory per note against the notes' raw text per note; the resident size while Latin
// searches are typed, against 400 MB; the peak private memory of the index's build with nothing
// kept, against 200 MB; and a save with the index on, against a bare UPDATE.

#include "benchstore.h"
#include "find/findcache.h"
#include "find/findservice.h"
#include "listrows.h"
#include "paired.h"
#include "runbenchmarks.h"
#include "store/notestore.h"
#include "store/title.h"
#include "ui/findwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <sqlite3.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::bench;

namespace {

using Step = Paired::Step;

struct Query
{
    const char *name;
    QString text;
};

// Eight characters from the middle of a note of the store, so that the long query finds one.
QString EightFromTheStore(sqlite3 *db, int notes)
{
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT f_more FROM allfiles WHERE rowid = ?", -1, &stmt, nullptr);
    sqlite3_bind_int(stmt, 1, std::max(1, notes / 2));
    QString text;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        text = QString(static_cast<const QChar *>(sqlite3_column_text16(stmt, 0)),
                       sqlite3_column_bytes16(stmt, 0) / 2);
    sqlite3_finalize(stmt);
    // The first eight ideographs in a row after the title.
    const qsizetype cr = text.indexOf(u'\r');
    for (qsizetype i = cr + 2, run = 0; i < text.size(); ++i) {
        run = text[i].unicode() >= 0x4E00 && text[i].unicode() <= 0x9FFF ? run + 1 : 0;
        if (run == 8)
            return text.mid(i - 7, 8);
    }
    Fail(QStringLiteral("no eight ideographs in a row in note %1").arg(notes / 2));
}

std::vector<Query> Queries(sqlite3 *db, int notes)
{
    return { { "zh1", QStringLiteral("的") },     { "zh2", QStringLiteral("会议") },
             { "zh3", QStringLiteral("计划表") }, { "zh8", EightFromTheStore(db, notes) },
             { "latin1", QStringLiteral("E") },   { "latin2", QStringLiteral("no") },
             { "latin3", QStringLiteral("API") }, { "latin8", QStringLiteral("test api") } };
}

// The find window on its service, with the index built as after the first search of a session.
struct FindRig
{
    explicit FindRig(const QString &path)
    {
        auto opened = NoteStore::OpenStore(path);
        if (!opened)
            Fail(opened.error().detail);
        store = std::move(*opened);
        service = std::make_unique<FindService>(*store);
        window = std::make_unique<FindWindow>(*service, nullptr);
        window->show();
        QObject::connect(service.get(), &FindService::resultsReady, &context,
                         [this](const FindResults &r) {
                             if (!r.building)
                                 last = r;
                         });
    }

    // One search, to its answer.
    const FindResults &find(const QString &text)
    {
        last = {};
        service->find(text);
        return answer();
    }
    // One search answered by the index: a scan's answer, while the index is built, is asked
    // again.
    const FindResults &indexed(const QString &text)
    {
        while (find(text).scanned)
            QThread::msleep(50);
        return last;
    }
    // text typed into the window's field, to its results painted.
    const FindResults &type(const QString &text)
    {
        // An unchanged text searches nothing.
        if (window->field()->text() == text)
            return last;
        last = {};
        window->field()->setText(text);
        answer();
        window->results()->viewport()->repaint();
        return last;
    }
    const FindResults &answer()
    {
        while (last.generation != service->generation())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (last.error.kind != Error::Kind::None)
            Fail(last.error.detail);
        return last;
    }

    std::unique_ptr<NoteStore> store;
    std::unique_ptr<FindService> service;
    std::unique_ptr<FindWindow> window;
    QObject context;
    FindResults last;
};

// Kilobytes of a line of /proc/self/status.
double StatusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').front().toDouble();
    return 0;
}

// The memory this process holds privately: what no file backs, so the kernel cannot drop it.
double PrivateBytes()
{
    return StatusKb("RssAnon:") * 1024;
}

// The worst of the iterations' times, as the counter worst_ms; repetitions report their max.
void Worst(benchmark::State &state, double &worst, double seconds)
{
    worst = std::max(worst, seconds);
    state.counters["worst_ms"] = worst * 1e3;
}

void Find(benchmark::State &state, int notes, int which)
{
    FindRig rig(CachedStore(PlainStore(notes)));
    sqlite3 *db = RawHandle(*rig.store);
    const Query q = Queries(db, notes)[size_t(which)];
    rig.indexed(q.text);
    qsizetype count = 0;
    double worst = 0;
    for (auto _ : state) {
        // The last keystroke of the query: the field holds all but its last character before.
        rig.type(q.text.chopped(1));
        const double seconds = Paired::Time([&] { count = rig.type(q.text).count; });
        state.SetIterationTime(seconds);
        Worst(state, worst, seconds);
    }
    state.counters["found"] = double(count);
}

// The first key of a session: a new store connection, find service and window, the index kept
// by the session before (made once before the timing), and the densest query of all.
void First(benchmark::State &state, int notes)
{
    const QString path = CachedStore(PlainStore(notes));
    FindRig(path).indexed(QStringLiteral("的"));
    double worst = 0;
    for (auto _ : state) {
        auto rig = std::make_unique<FindRig>(path);
        const double seconds = Paired::Time([&] { rig->type(QStringLiteral("的")); });
        state.SetIterationTime(seconds);
        Worst(state, worst, seconds);
        rig.reset();
    }
}

// The notes' raw text: UTF-16 bytes of every title and text.
double RawTextBytes(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT sum(length(f_title) + length(f_more)) FROM allfiles", -1, &stmt,
                       nullptr);
    double bytes = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        bytes = 2 * sqlite3_column_double(stmt, 0);
    sqlite3_finalize(stmt);
    return bytes;
}

// What loading the kept index and one search add to this process's private memory, per note,
// against the notes' raw text per note.
void Memory(benchmark::State &state, int notes)
{
    const QString path = CachedStore(PlainStore(notes));
    FindRig(path).indexed(QStringLiteral("的"));
    double grown = 0, raw = 0, mapped = 0;
    for (auto _ : state) {
        FindRig rig(path);
        raw = RawTextBytes(RawHandle(*rig.store));
        const double before = PrivateBytes(), filesBefore = StatusKb("RssFile:");
        const double seconds = Paired::Time([&] { rig.find(QStringLiteral("的")); });
        grown = PrivateBytes() - before;
        mapped = (StatusKb("RssFile:") - filesBefore) * 1024;
        state.SetIterationTime(seconds);
    }
    state.counters["ours_bytes"] = grown / notes;
    state.counters["floor_bytes"] = raw / notes;
    // Resident pages of the mapped cache file: the kernel's to drop.
    state.counters["mapped_mb"] = mapped / 1e6;
}

void RemoveKept(const QString &path)
{
    const FindCache cache(path);
    QFile::remove(cache.indexPath());
    QFile::remove(cache.changesPath());
}

// The first search with nothing kept (the first start, or after another program wrote the
// store): answered by a scan of every note while the index is built, against 1 s.
void Cold(benchmark::State &state, int notes)
{
    const QString path = CachedStore(PlainStore(notes));
    double worst = 0;
    for (auto _ : state) {
        RemoveKept(path);
        auto rig = std::make_unique<FindRig>(path);
        const double seconds = Paired::Time([&] { rig->type(QStringLiteral("的")); });
        state.SetIterationTime(seconds);
        Worst(state, worst, seconds);
        rig.reset();
    }
}

// The index made with nothing kept, until searches are answered from it: its peak in this
// process's own memory (sampled every 10 ms on a thread of its own), against 200 MB, and what it
// left there.
void Build(benchmark::State &state, int notes)
{
    const QString path = CachedStore(PlainStore(notes));
    double grown = 0, peak = 0;
    for (auto _ : state) {
        RemoveKept(path);
        FindRig rig(path);
        const double before = PrivateBytes();
        std::atomic<bool> done { false };
        std::atomic<double> most { before };
        std::thread sampler([&] {
            while (!done) {
                const double now = PrivateBytes();
                if (now > most)
                    most = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const double seconds = Paired::Time([&] {
            // Asked now and then: each scan's answer competes with the build.
            while (rig.find(QStringLiteral("的")).scanned)
                QThread::msleep(250);
        });
        done = true;
        sampler.join();
        grown = PrivateBytes() - before;
        peak = most - before;
        state.SetIterationTime(seconds);
    }
    state.counters["private_bytes"] = grown;
    state.counters["peak_private_bytes"] = peak;
}

// What a system monitor shows for the process while a session's Latin searches on the kept
// index are typed key by key: the most after any key, against 400 MB; and once typing pauses
// (when find gives back the pages of the index it touched), for the record.
void Resident(benchmark::State &state, int notes)
{
    const QString path = CachedStore(PlainStore(notes));
    FindRig(path).indexed(QStringLiteral("的"));
    double most = 0, settled = 0;
    for (auto _ : state) {
        FindRig rig(path);
        const double seconds = Paired::Time([&] {
            for (const QString &q :
                 { QStringLiteral("E"), QStringLiteral("no"), QStringLiteral("API"),
                   QStringLiteral("test api"), QStringLiteral("meeting") })
                for (qsizetype k = 1; k <= q.size(); ++k) {
                    rig.type(q.left(k));
                    most = std::max(most, StatusKb("VmRSS:") * 1024);
                }
        });
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 2500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        settled = StatusKb("VmRSS:") * 1024;
        state.SetIterationTime(seconds);
    }
    state.counters["resident_bytes"] = most;
    state.counters["settled_bytes"] = settled;
}

void Save(benchmark::State &state, int notes)
{
    StoreCopy copy(PlainStore(notes));
    FindRig rig(copy.path());
    sqlite3 *db = RawHandle(*rig.store);
    rig.indexed(QStringLiteral("的"));
    const std::vector<NoteRow> rows = test::ListNoteRows(*rig.store).value();
    const QString keys[2] = { rows[0].key, rows[1].key };
    QString texts[2];
    for (int i = 0; i < 2; ++i) {
        texts[i] = rig.store->readNoteText(keys[i]).value().value_or(QString());
    }
    QString title;
    Paired pair(state);
    // Ours saves with the index on and then searches, which takes the change into the index.
    const Step ours { [&] { Toggle(texts[0]); },
                      [&] {
                          if (!rig.store->UpdateNote(keys[0], texts[0]))
                              Fail(QStringLiteral("save failed"));
                      },
                      [&] { rig.find(QStringLiteral("xx")); } };
    const Step floor { [&] {
                          Toggle(texts[1]);
                          title = NoteTitle(texts[1]);
                      },
                       [&] { FloorUpdate(db, keys[1], title, texts[1]); },
                       {} };
    for (auto _ : state)
        pair.iteration(ours, floor);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QuietPlatformMessages();
    RunOptions options = RunOptions::Parse(argc, argv);
    if (!options.smoke && options.notes == std::vector<int> { 1000, 10000, 100000 })
        options.notes = { 10000, 100000 };
    // The worst of all repetitions, beside their median.
    auto worst = [](benchmark::internal::Benchmark *b) {
        return b->ComputeStatistics("max", [](const std::vector<double> &v) {
            return *std::max_element(v.begin(), v.end());
        });
    };
    const char *names[] = { "zh1", "zh2", "zh3", "zh8", "latin1", "latin2", "latin3", "latin8" };
    for (int n : options.notes)
        for (int i = 0; i < 8; ++i)
            worst(RegisterTimed("find/" + QByteArray::number(n) + "/" + names[i], Find, n, i));
    for (int n : options.notes)
        worst(RegisterTimed("find-first/" + QByteArray::number(n), First, n)->Iterations(5));
    for (int n : options.notes)
        RegisterTimed("find-memory/" + QByteArray::number(n), Memory, n)->Iterations(1);
    for (int n : options.notes)
        worst(RegisterTimed("find-cold/" + QByteArray::number(n), Cold, n)->Iterations(3));
    for (int n : options.notes)
        RegisterTimed("find-resident/" + QByteArray::number(n), Resident, n)->Iterations(1);
    for (int n : options.notes)
        RegisterTimed("find-build/" + QByteArray::number(n), Build, n)->Iterations(1);
    for (int n : options.notes)
        RegisterTimed("find-save/" + QByteArray::number(n), Save, n);
    return RunBenchmarks(argc, argv);
}
