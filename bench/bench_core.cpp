// The list's reload and a switch between notes on the core alone (no widgets), each beside its
// floor on the same store and the same connection.

#include "benchstore.h"
#include "corerig.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace tavrin;
using namespace tavrin::bench;

namespace {

StoreSpec Spec(int notes)
{
    StoreSpec spec;
    spec.notes = notes;
    return spec;
}

void ReloadOurs(benchmark::State &state, int notes)
{
    CoreRig rig(CachedStore(Spec(notes)));
    for (auto _ : state) {
        if (!rig.list->Refresh())
            Fail(QStringLiteral("Refresh failed"));
    }
    if (rig.model.count() != notes)
        Fail(QStringLiteral("the list holds %1 rows").arg(rig.model.count()));
}

void ReloadFloor(benchmark::State &state, int notes)
{
    CoreRig rig(CachedStore(Spec(notes)));
    sqlite3 *db = RawHandle(*rig.store);
    for (auto _ : state)
        benchmark::DoNotOptimize(FloorListRead(db));
}

// The loaded note's text with a trailing mark added or taken away: a change that keeps the size.
void Toggle(QString &text)
{
    if (text.endsWith(u'~'))
        text.chop(1);
    else
        text += u'~';
}

void SwitchOurs(benchmark::State &state, int notes)
{
    StoreCopy copy(Spec(notes));
    CoreRig rig(copy.path());
    rig.selection.row = 2;
    rig.list->OnClick();
    int next = 1;
    for (auto _ : state) {
        state.PauseTiming();
        QString text = rig.editor.value;
        Toggle(text);
        rig.editor.value = text;
        rig.editing->OnChange();
        rig.selection.row = next;
        state.ResumeTiming();
        rig.list->OnClick();
        next = 3 - next;
    }
    if (rig.list->curidx != 3 - next || rig.editing->isDirty)
        Fail(QStringLiteral("the switch did not load the clicked note"));
}

void SwitchFloor(benchmark::State &state, int notes)
{
    StoreCopy copy(Spec(notes));
    CoreRig rig(copy.path());
    sqlite3 *db = RawHandle(*rig.store);
    const QString keys[2] = { rig.model.key(1), rig.model.key(2) };
    QString texts[2];
    for (int i = 0; i < 2; ++i) {
        std::optional<QString> t;
        rig.store->ReadNoteText(keys[i], t);
        texts[i] = t.value_or(QString());
    }
    int which = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Toggle(texts[which]);
        const QString title = NoteTitle(texts[which]);
        state.ResumeTiming();
        FloorUpdate(db, keys[which], title, texts[which]);
        benchmark::DoNotOptimize(FloorListRead(db));
        which = 1 - which;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const RunOptions options = RunOptions::Parse(argc, argv);
    for (int n : options.notes) {
        benchmark::RegisterBenchmark(
            QByteArray("reload-core/ours/" + QByteArray::number(n)).constData(), ReloadOurs, n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            QByteArray("reload-core/floor/" + QByteArray::number(n)).constData(), ReloadFloor, n)
            ->Unit(benchmark::kMillisecond);
    }
    for (int n : options.notes) {
        benchmark::RegisterBenchmark(
            QByteArray("switch-core/ours/" + QByteArray::number(n)).constData(), SwitchOurs, n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            QByteArray("switch-core/floor/" + QByteArray::number(n)).constData(), SwitchFloor, n)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
