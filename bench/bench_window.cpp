// The user-visible steps in the real window under the offscreen platform, each beside its floor:
// reload and switch at each size, and typing, Enter and opening in long notes.

#include "benchstore.h"
#include "windowrig.h"

#include "editing/modpub.h"
#include "notelist/clv.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTextBlock>
#include <benchmark/benchmark.h>

using namespace tavrin;
using namespace tavrin::bench;

namespace {

StoreSpec Plain(int notes)
{
    StoreSpec spec;
    spec.notes = notes;
    return spec;
}

// Row 1 holds the big note (ten "megabytes"), row 2 the "1 MB" note.
StoreSpec WithBigNotes(const RunOptions &o)
{
    StoreSpec spec = Plain(o.mainNotes);
    spec.bigNotes = { 10 * o.megabyte, o.megabyte };
    return spec;
}

void ReloadOurs(benchmark::State &state, int notes)
{
    WindowRig rig(Plain(notes));
    for (auto _ : state) {
        if (!rig.window->lv()->Refresh())
            Fail(QStringLiteral("Refresh failed"));
        Settle();
    }
    if (rig.model->count() != notes)
        Fail(QStringLiteral("the list holds %1 rows").arg(rig.model->count()));
}

void ReloadFloor(benchmark::State &state, int notes)
{
    WindowRig rig(Plain(notes));
    sqlite3 *db = RawHandle(*rig.window->store());
    for (auto _ : state)
        benchmark::DoNotOptimize(FloorListRead(db));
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
}

void SwitchOurs(benchmark::State &state, int notes)
{
    WindowRig rig(Plain(notes));
    rig.clickRow(2);
    Settle();
    int next = 1;
    for (auto _ : state) {
        state.PauseTiming();
        ChangeNote(*rig.editor);
        Settle();
        if (!rig.window->modPub()->isDirty)
            Fail(QStringLiteral("the note did not change"));
        state.ResumeTiming();
        rig.clickRow(next);
        Settle();
        next = 3 - next;
    }
    if (rig.window->lv()->curidx != 3 - next || rig.window->modPub()->isDirty)
        Fail(QStringLiteral("the click did not save and load: curidx %1, dirty %2, next %3")
                 .arg(rig.window->lv()->curidx)
                 .arg(rig.window->modPub()->isDirty)
                 .arg(next));
}

void SwitchFloor(benchmark::State &state, int notes)
{
    WindowRig rig(Plain(notes));
    ModData &store = *rig.window->store();
    sqlite3 *db = RawHandle(store);
    const QString keys[2] = { rig.model->key(1), rig.model->key(2) };
    QString texts[2];
    for (int i = 0; i < 2; ++i) {
        std::optional<QString> t;
        store.ReadNoteText(keys[i], t);
        texts[i] = t.value_or(QString());
    }
    int which = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QString &text = texts[which];
        if (text.startsWith(u'x'))
            text.remove(0, 1);
        else
            text.prepend(u'x');
        const QString title = NoteTitle(text);
        state.ResumeTiming();
        FloorUpdate(db, keys[which], title, text);
        benchmark::DoNotOptimize(FloorListRead(db));
        which = 1 - which;
    }
}

// Puts the caret at a document position and shows it.
void PlaceCaret(QPlainTextEdit &edit, int position)
{
    QTextCursor c = edit.textCursor();
    c.setPosition(position);
    edit.setTextCursor(c);
    edit.setFocus();
    Settle();
}

// Types one character at position, then takes it away outside the timing.
void TypeLoop(benchmark::State &state, QPlainTextEdit &edit, int position)
{
    PlaceCaret(edit, position);
    const int before = edit.document()->characterCount();
    for (auto _ : state) {
        QTest::keyClick(&edit, Qt::Key_A);
        Settle();
        state.PauseTiming();
        if (edit.document()->characterCount() != before + 1)
            Fail(QStringLiteral("the typed character did not arrive"));
        QTest::keyClick(&edit, Qt::Key_Backspace);
        Settle();
        state.ResumeTiming();
    }
}

// The real window with the "1 MB" note loaded.
struct LongNoteRig
{
    explicit LongNoteRig(const RunOptions &o)
        : rig(WithBigNotes(o))
    {
        rig.clickRow(2);
        Settle();
        if (rig.editor->length() < o.megabyte)
            Fail(QStringLiteral("the long note did not load"));
    }
    int middle() const { return rig.editor->document()->characterCount() / 2; }
    // The end of the first numbered line at or after the middle.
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
};

void KeystrokeOurs(benchmark::State &state, const RunOptions &o)
{
    LongNoteRig r(o);
    TypeLoop(state, *r.rig.editor, r.middle());
    if (!r.rig.window->caption().endsWith(u'*'))
        Fail(QStringLiteral("typing did not mark the caption"));
}

void KeystrokeFloor(benchmark::State &state, const RunOptions &o)
{
    LongNoteRig r(o);
    const auto bare = BareEditor(*r.rig.editor);
    bare->setPlainText(r.rig.editor->document()->toPlainText());
    TypeLoop(state, *bare, r.middle());
}

void EnterOurs(benchmark::State &state, const RunOptions &o)
{
    LongNoteRig r(o);
    TextEditor &edit = *r.rig.editor;
    PlaceCaret(edit, r.numberedLineEnd());
    const int before = edit.document()->characterCount();
    for (auto _ : state) {
        QTest::keyClick(&edit, Qt::Key_Return);
        Settle();
        state.PauseTiming();
        const int added = edit.document()->characterCount() - before;
        if (added < 3) // the break and at least "2、"
            Fail(QStringLiteral("Enter did not continue the list"));
        for (int i = 0; i < added; ++i)
            QTest::keyClick(&edit, Qt::Key_Backspace);
        Settle();
        state.ResumeTiming();
    }
}

// Enter in a bare QPlainTextEdit at the same place: what the key itself costs, without the
// list's continuation.
void EnterBare(benchmark::State &state, const RunOptions &o)
{
    LongNoteRig r(o);
    const auto bare = BareEditor(*r.rig.editor);
    bare->setPlainText(r.rig.editor->document()->toPlainText());
    PlaceCaret(*bare, r.numberedLineEnd());
    const int before = bare->document()->characterCount();
    for (auto _ : state) {
        QTest::keyClick(bare.get(), Qt::Key_Return);
        Settle();
        state.PauseTiming();
        if (bare->document()->characterCount() != before + 1)
            Fail(QStringLiteral("Enter did not break the line"));
        QTest::keyClick(bare.get(), Qt::Key_Backspace);
        Settle();
        state.ResumeTiming();
    }
}

void EnterFloor(benchmark::State &state, const RunOptions &o)
{
    LongNoteRig r(o);
    TypeLoop(state, *r.rig.editor, r.numberedLineEnd());
}

void OpenBigOurs(benchmark::State &state, const RunOptions &o)
{
    WindowRig rig(WithBigNotes(o));
    for (auto _ : state) {
        rig.clickRow(1);
        Settle();
        state.PauseTiming();
        if (rig.editor->length() < 10 * o.megabyte || rig.window->lv()->curidx != 1)
            Fail(QStringLiteral("the big note did not load"));
        rig.clickRow(3);
        Settle();
        state.ResumeTiming();
    }
}

void OpenBigFloor(benchmark::State &state, const RunOptions &o)
{
    WindowRig rig(WithBigNotes(o));
    rig.clickRow(1);
    Settle();
    const QString big = rig.editor->document()->toPlainText();
    rig.clickRow(3);
    Settle();
    const QString small = rig.editor->document()->toPlainText();
    const auto bare = BareEditor(*rig.editor);
    for (auto _ : state) {
        bare->setPlainText(big);
        Settle();
        state.PauseTiming();
        bare->setPlainText(small);
        Settle();
        state.ResumeTiming();
    }
}

template<typename F, typename... A> void Register(const QByteArray &name, F f, A... args)
{
    benchmark::RegisterBenchmark(name.constData(), f, args...)->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QuietPlatformMessages();
    QApplication app(argc, argv);
    const RunOptions o = RunOptions::Parse(argc, argv);
    for (int n : o.notes) {
        const QByteArray size = "/" + QByteArray::number(n);
        Register("reload/ours" + size, ReloadOurs, n);
        Register("reload/floor" + size, ReloadFloor, n);
    }
    for (int n : o.notes) {
        const QByteArray size = "/" + QByteArray::number(n);
        Register("switch/ours" + size, SwitchOurs, n);
        Register("switch/floor" + size, SwitchFloor, n);
    }
    Register("keystroke/ours", KeystrokeOurs, o);
    Register("keystroke/floor", KeystrokeFloor, o);
    Register("enter/ours", EnterOurs, o);
    Register("enter/floor", EnterFloor, o);
    Register("enter-bare/floor", EnterBare, o);
    Register("open-big/ours", OpenBigOurs, o);
    Register("open-big/floor", OpenBigFloor, o);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
