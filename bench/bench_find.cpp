// Find: one keystroke in the find window's field until its results are painted, for queries of
// 1, 2, 3 and 8 characters, Chinese and Latin, against the same query through the engine alone
// (instr over every note's text, the scan SQLite offers without an index); the index's first
// build and its size; and a save with the index on, against a bare UPDATE.

#include "benchstore.h"
#include "find/findindex.h"
#include "find/findservice.h"
#include "paired.h"
#include "runbenchmarks.h"
#include "store/notereader.h"
#include "store/notestore.h"
#include "store/title.h"
#include "ui/findwindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <benchmark/benchmark.h>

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

qint64 EngineScan(sqlite3 *db, const QString &query)
{
    static const char sql[] = "SELECT count(*) FROM allfiles WHERE instr(f_more, ?) > 0";
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, sizeof sql - 1, &stmt, nullptr) != SQLITE_OK)
        Fail(QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_bind_text16(stmt, 1, query.utf16(), int(query.size() * 2), SQLITE_STATIC);
    qint64 n = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
}

void Find(benchmark::State &state, int notes, int which)
{
    FindRig rig(CachedStore(PlainStore(notes)));
    sqlite3 *db = RawHandle(*rig.store);
    const Query q = Queries(db, notes)[size_t(which)];
    rig.find(q.text);
    qsizetype count = 0;
    Paired pair(state);
    // The last keystroke of the query: the field holds all but its last character before.
    const Step ours { [&] { rig.type(q.text.chopped(1)); },
                      [&] { count = rig.type(q.text).count; },
                      {} };
    const Step floor { {}, [&] { benchmark::DoNotOptimize(EngineScan(db, q.text)); }, {} };
    for (auto _ : state)
        pair.iteration(ours, floor);
    state.counters["found"] = double(count);
}

// Resident bytes of this process.
double Resident()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) : 0;
}

void Build(benchmark::State &state, int notes)
{
    const QString path = CachedStore(PlainStore(notes));
    qsizetype units = 0;
    double grown = 0;
    for (auto _ : state) {
        FindRig rig(path);
        const double before = Resident();
        const double seconds = Paired::Time([&] { rig.find(QStringLiteral("的")); });
        grown = Resident() - before;
        state.SetIterationTime(seconds);
        FindIndex index;
        Result<NoteReader> reader = NoteReader::open(rig.store->address(), Error::Kind::FindRead);
        if (!reader)
            Fail(reader.error().detail);
        if (const Result<> s = index.load(*reader); !s)
            Fail(s.error().detail);
        units = index.textUnits();
    }
    state.counters["text_mb"] = double(units) * 2 / 1e6;
    // What the first search added to the process: the index, the worker and its connection.
    state.counters["resident_mb"] = grown / 1e6;
}

void Save(benchmark::State &state, int notes)
{
    StoreCopy copy(PlainStore(notes));
    FindRig rig(copy.path());
    sqlite3 *db = RawHandle(*rig.store);
    rig.find(QStringLiteral("的"));
    const std::vector<NoteRow> rows = rig.store->listNoteRows().value();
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
    auto add = [](const QByteArray &name, auto f, auto... args) {
        return benchmark::RegisterBenchmark(name.constData(), f, args...)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    const char *names[] = { "zh1", "zh2", "zh3", "zh8", "latin1", "latin2", "latin3", "latin8" };
    for (int n : options.notes)
        for (int i = 0; i < 8; ++i)
            add("find/" + QByteArray::number(n) + "/" + names[i], Find, n, i);
    for (int n : options.notes)
        add("find-build/" + QByteArray::number(n), Build, n)->Iterations(1);
    for (int n : options.notes)
        add("find-save/" + QByteArray::number(n), Save, n);
    return RunBenchmarks(argc, argv);
}
