// Not metrics but their core parts without widgets: the list's reload into the model and a
// switch between notes, each paired with its floor on the same store and connection.

#include "benchstore.h"
#include "corerig.h"
#include "paired.h"
#include "runbenchmarks.h"
#include "store/title.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace tavrin;
using namespace tavrin::bench;

namespace {

using Step = Paired::Step;

void Reload(benchmark::State &state, int notes)
{
    CoreRig rig(CachedStore(PlainStore(notes)));
    sqlite3 *db = RawHandle(rig.store());
    Paired pair(state);
    const Step ours { {},
                      [&] {
                          if (!rig.list().Refresh())
                              Fail(QStringLiteral("Refresh failed"));
                      },
                      {} };
    const Step floor { {}, [&] { benchmark::DoNotOptimize(FloorListRead(db)); }, {} };
    for (auto _ : state)
        pair.iteration(ours, floor);
    if (rig.model().count() != notes)
        Fail(QStringLiteral("the list holds %1 rows").arg(rig.model().count()));
}

void Switch(benchmark::State &state, int notes)
{
    StoreCopy copy(PlainStore(notes));
    CoreRig rig(copy.path());
    sqlite3 *db = RawHandle(rig.store());
    rig.selection.row = 2;
    rig.list().OnClick();

    // The floor writes rows of its own: a row written behind the editing state's back would be
    // saved as a new note.
    const QString keys[2] = { rig.model().key(3), rig.model().key(4) };
    QString texts[2];
    for (int i = 0; i < 2; ++i) {
        const auto t = rig.store().readNoteText(keys[i]);
        texts[i] = t ? t->value_or(QString()) : QString();
    }
    int next = 1;
    int which = 0;
    QString title;

    Paired pair(state);
    const Step ours { [&] {
                         Toggle(rig.editor.rawText());
                         rig.editing().OnChange();
                         rig.selection.row = next;
                     },
                      [&] { rig.list().OnClick(); },
                      [&] {
                          if (rig.list().curidx() != next || rig.editing().isDirty())
                              Fail(QStringLiteral("the switch did not save and load"));
                          next = 3 - next;
                      } };
    const Step floor { [&] {
                          Toggle(texts[which]);
                          title = NoteTitle(texts[which]);
                      },
                       [&] {
                           FloorUpdate(db, keys[which], title, texts[which]);
                           benchmark::DoNotOptimize(FloorListRead(db));
                       },
                       [&] { which = 1 - which; } };
    for (auto _ : state)
        pair.iteration(ours, floor);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const RunOptions options = RunOptions::Parse(argc, argv);
    for (int n : options.notes)
        RegisterTimed("reload-core/" + QByteArray::number(n), Reload, n);
    for (int n : options.notes)
        RegisterTimed("switch-core/" + QByteArray::number(n), Switch, n);
    return RunBenchmarks(argc, argv);
}
