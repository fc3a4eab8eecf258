// The user-visible steps in the real window under the offscreen platform, each paired with its
// floor in the same iterations: reload and switch at each size, typing (字数 kept as it goes),
// Enter and opening in long notes, painting the list with a very long title, and opening a found
// note with its matches highlighted and stepping through them.

#include "benchstore.h"
#include "paired.h"
#include "runbenchmarks.h"
#include "store/title.h"
#include "windowrig.h"

#include "editing/modpub.h"
#include "notelist/clv.h"
#include "ui/foundmatches.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTextBlock>
#include <benchmark/benchmark.h>

using namespace tavrin;
using namespace tavrin::bench;

namespace {

using Step = Paired::Step;

// Row 1 holds the big note (ten "megabytes"), row 2 the "1 MB" note.
StorePlan WithBigNotes(const RunOptions &o)
{
    StorePlan plan = PlainStore(o.mainNotes);
    plan.bigNotes = { 10 * o.megabyte, o.megabyte };
    return plan;
}

// Refresh in the window until the view has caught up, against the list's query alone on the
// same connection.
void Reload(benchmark::State &state, int notes)
{
    WindowRig rig(PlainStore(notes));
    sqlite3 *db = RawHandle(rig.session->store());
    Paired pair(state);
    const Step ours { {},
                      [&] {
                          if (!rig.session->list().Refresh())
                              Fail(QStringLiteral("Refresh failed"));
                          Settle();
                      },
                      {} };
    const Step floor { {}, [&] { benchmark::DoNotOptimize(FloorListRead(db)); }, {} };
    for (auto _ : state)
        pair.iteration(ours, floor);
    if (rig.model->count() != notes)
        Fail(QStringLiteral("the list holds %1 rows").arg(rig.model->count()));
}

// A change at the start of the loaded note that keeps its size: types an x, or deletes it again.
void ChangeNote(TextEditor &editor)
{
    QTextCursor c = editor.textCursor();
    c.setPosition(0);
    editor.setTextCursor(c);
    if (editor.document()->characterAt(0) == u'x')
        QTest::keyClick(&editor, Qt::Key_Delete);
    else
        QTest::keyClick(&editor, Qt::Key_X);
    Settle();
}

// A click on the other of rows 1 and 2 with the loaded note changed, against what it cannot do
// without: one bare UPDATE of a note of the same size, that row's place in the list, the clicked
// note's read, its text shown in a bare editor and the list's rows painted once.
void Switch(benchmark::State &state, int notes)
{
    WindowRig rig(PlainStore(notes));
    NoteStore &store = rig.session->store();
    sqlite3 *db = RawHandle(store);
    rig.clickRow(2);
    Settle();

    // The floor writes rows of its own: a row written behind the editing state's back would be
    // saved as a new note.
    const QString keys[2] = { rig.model->key(3), rig.model->key(4) };
    QString texts[2];
    for (int i = 0; i < 2; ++i) {
        const auto t = store.readNoteText(keys[i]);
        texts[i] = t ? t->value_or(QString()) : QString();
    }
    const auto bare = BareEditor(*rig.editor);
    int next = 1; // the row ours clicks
    int which = 0; // the note the floor writes
    QString title;

    Paired pair(state);
    const Step ours { [&] {
                         ChangeNote(*rig.editor);
                         if (!rig.session->editing().isDirty())
                             Fail(QStringLiteral("the note did not change"));
                     },
                      [&] {
                          rig.clickRow(next);
                          Settle();
                      },
                      [&] {
                          if (rig.session->list().curidx() != next
                              || rig.session->editing().isDirty())
                              Fail(QStringLiteral("the click did not save and load"));
                          next = 3 - next;
                      } };
    const Step floor { [&] {
                          Toggle(texts[which]);
                          title = NoteTitle(texts[which]);
                      },
                       [&] {
                           FloorUpdate(db, keys[which], title, texts[which]);
                           benchmark::DoNotOptimize(FloorListPlace(db, keys[which]));
                           benchmark::DoNotOptimize(FloorReadNote(db, keys[1 - which]));
                           bare->setPlainText(texts[1 - which]);
                           rig.list->viewport()->repaint();
                           Settle();
                       },
                       [&] { which = 1 - which; } };
    for (auto _ : state)
        pair.iteration(ours, floor);
}

// Ctrl+S in the editor on the changed note of row 2, against one bare UPDATE of a note like it
// and its row's place in the list.
void Save(benchmark::State &state, int notes)
{
    WindowRig rig(PlainStore(notes));
    NoteStore &store = rig.session->store();
    sqlite3 *db = RawHandle(store);
    rig.clickRow(2);
    Settle();
    // The floor writes another note of the same kind: one that the window holds would, changed
    // behind its back, make the window's save store a new note instead.
    const QString key = rig.model->key(3);
    const auto stored = store.readNoteText(key);
    QString text = stored ? stored->value_or(QString()) : QString();
    QString title;

    Paired pair(state);
    const Step ours { [&] {
                         ChangeNote(*rig.editor);
                         if (!rig.session->editing().isDirty())
                             Fail(QStringLiteral("the note did not change"));
                     },
                      [&] {
                          QTest::keyClick(rig.editor, Qt::Key_S, Qt::ControlModifier);
                          Settle();
                      },
                      [&] {
                          if (rig.session->editing().isDirty() || rig.session->list().curidx() != 0
                              || rig.model->count() != notes)
                              Fail(QStringLiteral("Ctrl+S did not save"));
                          // Loaded again, as the next save finds it.
                          rig.clickRow(2);
                          Settle();
                      } };
    const Step floor { [&] {
                          Toggle(text);
                          title = NoteTitle(text);
                      },
                       [&] {
                           FloorUpdate(db, key, title, text);
                           benchmark::DoNotOptimize(FloorListPlace(db, key));
                       },
                       {} };
    for (auto _ : state)
        pair.iteration(ours, floor);
}

// Puts the caret at a document position and gives the editor the focus, as a user's click would.
void PlaceCaret(QPlainTextEdit &edit, int position)
{
    if (QWidget *w = edit.window(); !w->isActiveWindow()) {
        w->activateWindow();
        QApplication::setActiveWindow(w);
    }
    edit.setFocus();
    QTextCursor c = edit.textCursor();
    c.setPosition(position);
    edit.setTextCursor(c);
    Settle();
}

// One character typed at position; taken away again untimed.
Step Typing(QPlainTextEdit &edit, int position)
{
    return { [&edit, position] { PlaceCaret(edit, position); },
             [&edit] {
                 QTest::keyClick(&edit, Qt::Key_A);
                 Settle();
             },
             [&edit] {
                 QTest::keyClick(&edit, Qt::Key_Backspace);
                 Settle();
             } };
}

// Enter at position; what it added is taken away again untimed. With `continued`, the list's
// continuation must have added a marker.
Step Entering(QPlainTextEdit &edit, int position, bool continued)
{
    auto before = std::make_shared<int>(0);
    return { [&edit, position, before] {
                PlaceCaret(edit, position);
                *before = edit.document()->characterCount();
            },
             [&edit] {
                 QTest::keyClick(&edit, Qt::Key_Return);
                 Settle();
             },
             [&edit, before, continued] {
                 const int added = edit.document()->characterCount() - *before;
                 if (continued ? added < 3 : added != 1) // the break, and "2、" or longer
                     Fail(QStringLiteral("Enter added %1 characters").arg(added));
                 for (int i = 0; i < added; ++i)
                     QTest::keyClick(&edit, Qt::Key_Backspace);
                 Settle();
             } };
}

// The real window with the "1 MB" note loaded, and a bare editor of its size holding the same
// text.
struct LongNoteRig
{
    explicit LongNoteRig(const RunOptions &o)
        : rig(WithBigNotes(o))
    {
        rig.clickRow(2);
        Settle();
        if (rig.editor->length() < o.megabyte)
            Fail(QStringLiteral("the long note did not load"));
        bare = BareEditor(*rig.editor);
        bare->setPlainText(rig.editor->document()->toPlainText());
        Settle();
    }
    int middle() const { return rig.editor->document()->characterCount() / 2; }
    // The end of the first numbered line at or after the middle, not the note's first line.
    int numberedLineEnd() const
    {
        static const QRegularExpression numbered(QStringLiteral("^[0-9]+\u3001"));
        for (QTextBlock b = rig.editor->document()->findBlock(middle()); b.isValid();
             b = b.next()) {
            if (numbered.match(b.text()).hasMatch() && b.previous().isValid())
                return b.position() + b.length() - 1;
        }
        Fail(QStringLiteral("no numbered line in the long note"));
    }
    WindowRig rig;
    std::unique_ptr<QPlainTextEdit> bare;
};

void Keystroke(benchmark::State &state, const RunOptions &o)
{
    LongNoteRig r(o);
    Paired pair(state);
    const Step ours = Typing(*r.rig.editor, r.middle());
    const Step floor = Typing(*r.bare, r.middle());
    for (auto _ : state)
        pair.iteration(ours, floor);
    if (!r.rig.window->caption().endsWith(u'*'))
        Fail(QStringLiteral("typing did not mark the caption"));
}

// Enter at the end of a numbered line, continuing the list, against Enter at the same place in
// the bare editor, which only breaks the line.
void Enter(benchmark::State &state, const RunOptions &o)
{
    LongNoteRig r(o);
    Paired pair(state);
    const Step ours = Entering(*r.rig.editor, r.numberedLineEnd(), true);
    const Step floor = Entering(*r.bare, r.numberedLineEnd(), false);
    for (auto _ : state)
        pair.iteration(ours, floor);
}

// Not a metric: what Enter costs a bare QPlainTextEdit against one typed character there.
void EnterBare(benchmark::State &state, const RunOptions &o)
{
    LongNoteRig r(o);
    Paired pair(state);
    const Step ours = Entering(*r.bare, r.numberedLineEnd(), false);
    const Step floor = Typing(*r.bare, r.numberedLineEnd());
    for (auto _ : state)
        pair.iteration(ours, floor);
}

void OpenBig(benchmark::State &state, const RunOptions &o)
{
    WindowRig rig(WithBigNotes(o));
    rig.clickRow(1);
    Settle();
    const qsizetype bigLength = rig.editor->length();
    if (bigLength < 10 * o.megabyte)
        Fail(QStringLiteral("the big note did not load"));
    const QString big = rig.editor->document()->toPlainText();
    rig.clickRow(3);
    Settle();
    const QString small = rig.editor->document()->toPlainText();
    const auto bare = BareEditor(*rig.editor);

    Paired pair(state);
    const Step ours { {},
                      [&] {
                          rig.clickRow(1);
                          Settle();
                      },
                      [&] {
                          if (rig.editor->length() != bigLength
                              || rig.session->list().curidx() != 1)
                              Fail(QStringLiteral("the big note did not load"));
                          rig.clickRow(3);
                          Settle();
                      } };
    const Step floor { {},
                       [&] {
                           bare->setPlainText(big);
                           Settle();
                       },
                       [&] {
                           bare->setPlainText(small);
                           Settle();
                       } };
    for (auto _ : state)
        pair.iteration(ours, floor);
}

// The real window with a note whose first line is `titleChars` long (so is its title) as row 1,
// above the generated notes, with the list pane open.
struct TitleRig
{
    TitleRig(const RunOptions &o, qsizetype titleChars)
        : rig(PlainStore(o.mainNotes))
    {
        // The same size of note either way: only the first line's length differs.
        const qsizetype total = 10 * o.megabyte;
        QString text(titleChars, u'长');
        text += QStringLiteral("\r\n");
        text += QString(std::max<qsizetype>(total - titleChars, 0), u'x');
        NoteStore &store = rig.session->store();
        if (!store.InsertNote(QStringLiteral("2100-01-01-00-00-00.txt"), text)
            || !rig.session->list().Refresh())
            Fail(QStringLiteral("the note with the long first line was not stored"));
        Settle();
        if (rig.model->title(1).size() != titleChars)
            Fail(QStringLiteral("row 1 does not hold the title"));
    }
    void paint() { rig.list->viewport()->repaint(); }
    WindowRig rig;
};

// A paint of the list with a 10,000,000-character title in its first row, against the same
// with a 20-character title there.
void ListPaint(benchmark::State &state, const RunOptions &o)
{
    TitleRig longTitle(o, 10 * o.megabyte);
    TitleRig shortTitle(o, 20);
    Paired pair(state);
    const Step ours { {}, [&] { longTitle.paint(); }, {} };
    const Step floor { {}, [&] { shortTitle.paint(); }, {} };
    for (auto _ : state)
        pair.iteration(ours, floor);
}

// Row 1 holds a note of o.longLine characters on one line, above a thousand ordinary notes.
StorePlan WithLongLine(const RunOptions &o)
{
    StorePlan plan = PlainStore(1000);
    plan.oneLineNotes = { o.longLine };
    return plan;
}

// What the window must stay within, whatever a bare editor would take: opening the long line
// in a second, a key in it in 50 ms. They stand as the floor.
constexpr double OpenLongLineBudget = 1.0;
constexpr double KeystrokeLongLineBudget = 0.050;

// A step timed against a fixed budget instead of a second editor.
Step Budget(double seconds)
{
    return { {}, {}, {}, [seconds] { return seconds; } };
}

// A click on the long line from a short note, and back untimed.
void OpenLongLine(benchmark::State &state, const RunOptions &o)
{
    WindowRig rig(WithLongLine(o));
    rig.clickRow(2);
    Settle();
    Paired pair(state);
    const Step ours { {},
                      [&] {
                          rig.clickRow(1);
                          Settle();
                      },
                      [&] {
                          if (rig.editor->length() != o.longLine
                              || rig.session->list().curidx() != 1)
                              Fail(QStringLiteral("the long line did not load"));
                          rig.clickRow(2);
                          Settle();
                      } };
    for (auto _ : state)
        pair.iteration(ours, Budget(OpenLongLineBudget));
}

// One character typed in the middle of the long line.
void KeystrokeLongLine(benchmark::State &state, const RunOptions &o)
{
    WindowRig rig(WithLongLine(o));
    rig.clickRow(1);
    Settle();
    if (rig.editor->length() != o.longLine)
        Fail(QStringLiteral("the long line did not load"));
    Paired pair(state);
    const Step ours = Typing(*rig.editor, int(o.longLine / 2));
    for (auto _ : state)
        pair.iteration(ours, Budget(KeystrokeLongLineBudget));
    if (!rig.window->caption().endsWith(u'*'))
        Fail(QStringLiteral("typing did not mark the caption"));
}

// Row 1 holds a note of a thousand lines, each with one match of "会议" (and Latin text between),
// above a thousand ordinary notes; row 2 is an ordinary one.
struct FoundRig
{
    explicit FoundRig(const RunOptions &)
        : rig(PlainStore(1000))
    {
        QString text = QStringLiteral("会议纪要\r\n");
        for (int i = 1; i < Matches; ++i)
            text += QStringLiteral("第 %1 行 some words before the 会议 and after it\r\n").arg(i);
        NoteStore &store = rig.session->store();
        if (!store.InsertNote(QStringLiteral("2100-01-01-00-00-00.txt"), text)
            || !rig.session->list().Refresh())
            Fail(QStringLiteral("the note with the matches was not stored"));
        Settle();
        key = rig.model->key(1);
        other = rig.model->key(2);
    }
    // What the find window's Return does, then the highlights.
    void openFound()
    {
        if (!rig.session->find().openNote(key))
            Fail(QStringLiteral("the found note did not open"));
        rig.window->foundMatches().find(QStringLiteral("会议"));
        Settle();
    }
    static constexpr int Matches = 1000;
    WindowRig rig;
    QString key;
    QString other;
};

constexpr double OpenFoundBudget = 0.050;
constexpr double NextMatchBudget = 0.010;

// Opening a found note from another one, every match highlighted and the caret on the first.
void OpenFound(benchmark::State &state, const RunOptions &o)
{
    FoundRig r(o);
    Paired pair(state);
    const Step ours { {},
                      [&] { r.openFound(); },
                      [&] {
                          if (r.rig.window->foundMatches().count() != FoundRig::Matches)
                              Fail(QStringLiteral("%1 matches highlighted")
                                       .arg(r.rig.window->foundMatches().count()));
                          if (!r.rig.session->find().openNote(r.other))
                              Fail(QStringLiteral("the other note did not open"));
                          Settle();
                      } };
    for (auto _ : state)
        pair.iteration(ours, Budget(OpenFoundBudget));
}

// F3 in that note: the next match current, the caret on it and the view scrolled to it.
void NextMatch(benchmark::State &state, const RunOptions &o)
{
    FoundRig r(o);
    r.openFound();
    Paired pair(state);
    // Checked at each key: after as many keys as there are matches F3 is back where it began.
    bool stuck = false;
    const Step ours { {},
                      [&] {
                          const auto before = r.rig.window->foundMatches().current();
                          QTest::keyClick(r.rig.window, Qt::Key_F3);
                          Settle();
                          stuck = stuck || r.rig.window->foundMatches().current() == before;
                      },
                      {} };
    for (auto _ : state)
        pair.iteration(ours, Budget(NextMatchBudget));
    if (stuck)
        Fail(QStringLiteral("F3 did not move"));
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
        RegisterTimed("reload/" + QByteArray::number(n), Reload, n);
    for (int n : o.notes)
        RegisterTimed("switch/" + QByteArray::number(n), Switch, n);
    for (int n : o.notes)
        RegisterTimed("save/" + QByteArray::number(n), Save, n);
    RegisterTimed("keystroke", Keystroke, o);
    RegisterTimed("enter", Enter, o);
    RegisterTimed("enter-bare", EnterBare, o);
    RegisterTimed("open-big", OpenBig, o);
    RegisterTimed("list-paint", ListPaint, o);
    RegisterTimed("open-long-line", OpenLongLine, o);
    RegisterTimed("keystroke-long-line", KeystrokeLongLine, o);
    RegisterTimed("open-found", OpenFound, o);
    RegisterTimed("next-match", NextMatch, o);
    return RunBenchmarks(argc, argv);
}
