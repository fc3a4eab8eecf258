// The trash and the history: a save that keeps the replaced text as a version, against the same
// checked save without it on the same store and connection; and the history and trash windows
// opening on 10,000 items, against a budget of 100 ms.

#include "benchstore.h"
#include "corerig.h"
#include "paired.h"
#include "runbenchmarks.h"
#include "store/notestore.h"
#include "store/thinning.h"
#include "store/title.h"
#include "windowrig.h"

#include "session/findcontroller.h"
#include "ui/historywindow.h"
#include "ui/trashwindow.h"

#include <QApplication>
#include <QTreeView>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace tavrin;
using namespace tavrin::bench;

namespace {

using Step = Paired::Step;

constexpr double WindowBudget = 0.100;

Step Budget(double seconds)
{
    return { {}, {}, {}, [seconds] { return seconds; } };
}

void Exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(QString::fromUtf8(sqlite3_errmsg(db)));
}

// The checked save's statements without the version: the row checked, updated and read back in
// one write transaction.
void FloorCheckedSave(sqlite3 *db, qint64 rowid, const QString &title, const QString &text)
{
    Exec(db, "BEGIN IMMEDIATE");
    const auto step = [db](const char *sql, auto bind) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            Fail(QString::fromUtf8(sqlite3_errmsg(db)));
        bind(s);
        while (sqlite3_step(s) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_text16(s, 1));
        sqlite3_finalize(s);
    };
    step("SELECT f_filename, f_more FROM allfiles WHERE rowid = ?",
         [&](sqlite3_stmt *s) { sqlite3_bind_int64(s, 1, rowid); });
    step("UPDATE allfiles SET f_title = ?, f_more = ? WHERE rowid = ?", [&](sqlite3_stmt *s) {
        sqlite3_bind_text16(s, 1, title.utf16(), int(title.size() * 2), SQLITE_STATIC);
        sqlite3_bind_text16(s, 2, text.utf16(), int(text.size() * 2), SQLITE_STATIC);
        sqlite3_bind_int64(s, 3, rowid);
    });
    step("SELECT f_filename, f_title, f_more FROM allfiles WHERE rowid = ?",
         [&](sqlite3_stmt *s) { sqlite3_bind_int64(s, 1, rowid); });
    Exec(db, "COMMIT");
}

NoteBase Loaded(const NoteStore &store, const QString &key)
{
    const auto base = store.readNote(key, 0);
    if (!base || !*base)
        Fail(QStringLiteral("note %1 not read").arg(key));
    return **base;
}

// Ctrl+S's store work on a note with a full history (the thinning reads every version), against
// the same save of another note without keeping anything.
void SaveWithHistory(benchmark::State &state, int notes)
{
    StoreCopy copy(PlainStore(notes));
    auto opened = NoteStore::OpenStore(copy.path());
    if (!opened)
        Fail(opened.error().detail);
    NoteStore &store = **opened;
    sqlite3 *db = RawHandle(store);
    const QString ours = GeneratedKey(notes, notes / 2);
    const QString other = GeneratedKey(notes, notes / 2 + 1);
    NoteBase base = Loaded(store, ours);
    for (qsizetype i = 0; i < MaxVersions; ++i) {
        QString text = base.text;
        Toggle(text);
        const auto saved = store.SaveNote(base, text, QDateTime::currentDateTime());
        if (!saved || saved->asNewNote)
            Fail(QStringLiteral("the history was not filled"));
        base = saved->base;
    }
    NoteBase floorBase = Loaded(store, other);
    QString ourText;
    QString floorTitle;

    Paired pair(state);
    const Step oursStep { [&] {
                             ourText = base.text;
                             Toggle(ourText);
                         },
                          [&] {
                              const auto saved
                                  = store.SaveNote(base, ourText, QDateTime::currentDateTime());
                              if (!saved || saved->asNewNote)
                                  Fail(QStringLiteral("the save failed"));
                              base = saved->base;
                          },
                          [&] {
                              if (store.takeKeepFailure())
                                  Fail(QStringLiteral("no version was kept"));
                          } };
    const Step floorStep { [&] {
                              Toggle(floorBase.text);
                              floorTitle = storedTitle(floorBase.text);
                          },
                           [&] {
                               FloorCheckedSave(db, floorBase.rowid, floorTitle, floorBase.text);
                           },
                           {} };
    for (auto _ : state)
        pair.iteration(oursStep, floorStep);
    const auto versions = store.listVersions(ours);
    if (!versions || qsizetype(versions->size()) != MaxVersions)
        Fail(QStringLiteral("the history does not hold its versions"));
}

// The program on a store whose trash and first note's history hold `items` each, written in one
// transaction beside the program's own first keeping.
struct KeptRig
{
    KeptRig(int items)
        : copy(PlainStore(1000))
    {
        {
            auto opened = NoteStore::OpenStore(copy.path());
            if (!opened)
                Fail(opened.error().detail);
            key = GeneratedKey(1000, 999);
            if (!(*opened)->KeepDraft(QStringLiteral("the first draft"),
                                      QDateTime::currentDateTime()))
                Fail(QStringLiteral("no draft kept"));
            sqlite3 *db = RawHandle(**opened);
            Exec(db, "BEGIN");
            sqlite3_stmt *trash = nullptr;
            sqlite3_stmt *version = nullptr;
            sqlite3_prepare_v2(db,
                               "INSERT INTO tavrin_trash (deleted_at, draft, f_filename, f_title, "
                               "f_more, f_istop, f_tag) SELECT ?1, 0, 'k' || ?1, f_title, "
                               "f_more, 0, '' FROM allfiles WHERE rowid = 1 + ?1 % 900",
                               -1, &trash, nullptr);
            sqlite3_prepare_v2(db,
                               "INSERT INTO tavrin_versions (f_filename, saved_at, f_more) "
                               "SELECT ?2, ?1, f_more FROM allfiles WHERE rowid = 1 + ?1 % 900",
                               -1, &version, nullptr);
            const QByteArray key8 = key.toUtf8();
            for (int i = 0; i < items; ++i) {
                sqlite3_bind_int64(trash, 1, i);
                sqlite3_bind_int64(version, 1, i);
                sqlite3_bind_text(version, 2, key8.constData(), int(key8.size()), SQLITE_STATIC);
                if (sqlite3_step(trash) != SQLITE_DONE || sqlite3_step(version) != SQLITE_DONE)
                    Fail(QString::fromUtf8(sqlite3_errmsg(db)));
                sqlite3_reset(trash);
                sqlite3_reset(version);
            }
            sqlite3_finalize(trash);
            sqlite3_finalize(version);
            Exec(db, "COMMIT");
        }
        program = StartUp(dialogs, copy.path());
        if (!program)
            Fail(QStringLiteral("start-up failed"));
        window = program->window.get();
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            Fail(QStringLiteral("the window was never shown"));
        Settle();
        if (!program->session->listFilled())
            Fail(QStringLiteral("the list was not read"));
        program->session->find().openNote(key);
        if (program->session->editing().curFile() != key)
            Fail(QStringLiteral("the note was not opened"));
    }

    StoreCopy copy;
    QString key;
    FailingMessageBoxes dialogs;
    std::unique_ptr<Program> program;
    MainWindow *window = nullptr;
};

// From the key's command to the window painted with its list, the first row previewed.
template<typename W>
void OpenWindow(benchmark::State &state, int items, void (MainWindow::*open)(),
                W *(MainWindow::*get)() const, int expected)
{
    KeptRig rig(items);
    Paired pair(state);
    const Step ours { {},
                      [&] {
                          (rig.window->*open)();
                          Settle();
                      },
                      [&] {
                          W *w = (rig.window->*get)();
                          if (!w || !w->isVisible() || w->model().rowCount() != expected
                              || w->list()->currentIndex().row() != 0)
                              Fail(QStringLiteral("the window did not open with its items"));
                          w->close();
                          Settle();
                      } };
    for (auto _ : state)
        pair.iteration(ours, Budget(WindowBudget));
}

void HistoryWindowOpens(benchmark::State &state, int items)
{
    OpenWindow<HistoryWindow>(state, items, &MainWindow::openHistory, &MainWindow::historyWindow,
                              items);
}

void TrashWindowOpens(benchmark::State &state, int items)
{
    OpenWindow<TrashWindow>(state, items, &MainWindow::openTrash, &MainWindow::trashWindow,
                            items + 1);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QuietPlatformMessages();
    QApplication app(argc, argv);
    const RunOptions o = RunOptions::Parse(argc, argv);
    for (int n : o.notes)
        RegisterTimed("save-history/" + QByteArray::number(n), SaveWithHistory, n);
    const int items = o.smoke ? 200 : 10000;
    RegisterTimed("history-window", HistoryWindowOpens, items);
    RegisterTimed("trash-window", TrashWindowOpens, items);
    return RunBenchmarks(argc, argv);
}
