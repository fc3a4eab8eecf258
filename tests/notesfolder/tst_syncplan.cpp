/*
 * Checks decide(), which picks one step for one name from its agreed, store and file hashes, and
 * makePlan(), which turns many such names into ordered actions while holding back suspicious
 * deletes. The first test runs a full grid of hashes and simulates each step's outcome, so it
 * tests guarantees instead of repeating the rule. The second spells its input as short letter
 * strings, which SidesFor() expands into sides and Letter() turns back into text for comparison.
 * Its expectations therefore also rest on decide() giving the step each letter stands for.
 */
#include "notesfolder/syncplan.h"

#include <QTest>

using namespace tavrin::notesFolder;

namespace {

// Texts 1..3 and the bytes of files holding them; 11 and 12 are two files with text 1 (say LF
// and CR LF), 11 the one agreed on.
constexpr Hash TextA = 1, TextB = 2, TextC = 3;
constexpr Hash FileA = 11, FileA2 = 12, FileB = 13, FileC = 14;

// FileA and FileA2 both fall through to TextA, and so would a new file constant not listed here:
// extend the chain when adding one with another text.
Hash TextOfFile(Hash file)
{
    return file == FileB ? TextB : file == FileC ? TextC : TextA;
}

// An absent side becomes "-", so rows of the grid that differ only in a missing side still get
// distinct names.
QString HashName(std::optional<Hash> h)
{
    return h ? QString::number(*h) : QStringLiteral("-");
}

// One name whose three sides make decide() say step.
Sides SidesFor(char step)
{
    // Agreement on text 1 held by file 11. A side counts as changed when it departs from its own
    // half of this pair.
    const Agreed a { TextA, FileA };
    switch (step) {
    case 'R':
        return { std::nullopt, TextA, FileA, TextA };
    case 'W':
        return { a, TextB, FileA, TextA };
    case 'T':
        return { a, TextA, FileB, TextB };
    case 'D':
        return { a, TextA, std::nullopt, std::nullopt };
    case 'K':
        // With no agreement there is no telling which side is newer, so two different texts under
        // one name must both survive. In 'R' the texts are equal and only the agreement has to be
        // noted.
        return { std::nullopt, TextA, FileB, TextB };
    default:
        return { a, TextA, FileA, TextA };
    }
}

// Covers the steps the plan rows use. Another step yields '?', which matches no expected action,
// so it shows up as a failed comparison.
char Letter(Step s)
{
    switch (s) {
    case Step::Record:
        return 'R';
    case Step::WriteFile:
        return 'W';
    case Step::TakeFile:
        return 'T';
    case Step::DeleteNote:
        return 'D';
    case Step::KeepBoth:
        return 'K';
    default:
        return '?';
    }
}

} // namespace

// Qt Test finds the slots by name and runs each test once per row of the slot with the same name
// plus _data, so the pairs must be renamed together.
class TestSyncPlan : public QObject
{
    Q_OBJECT
private slots:
    void decideEveryCase_data();
    void decideEveryCase();
    void plan_data();
    void plan();
};

void TestSyncPlan::decideEveryCase_data()
{
    QTest::addColumn<bool>("agreed");
    QTest::addColumn<std::optional<Hash>>("store");
    QTest::addColumn<std::optional<Hash>>("file");
    // 2 agreements x 4 store states x 5 file states make 40 rows, including those where both sides
    // are absent.
    for (const bool agreed : { false, true }) {
        for (const std::optional<Hash> store : { std::optional<Hash>(), std::optional(TextA),
                                                 std::optional(TextB), std::optional(TextC) }) {
            for (const std::optional<Hash> file :
                 { std::optional<Hash>(), std::optional(FileA), std::optional(FileA2),
                   std::optional(FileB), std::optional(FileC) }) {
                QTest::addRow("agreed %d, store %s, file %s", int(agreed),
                              qPrintable(HashName(store)), qPrintable(HashName(file)))
                    << agreed << store << file;
            }
        }
    }
}

// Not the rule restated: what the step leaves behind, checked against what a sync owes.
void TestSyncPlan::decideEveryCase()
{
    QFETCH(bool, agreed);
    QFETCH(std::optional<Hash>, store);
    QFETCH(std::optional<Hash>, file);
    const std::optional<Hash> fileText
        = file ? std::optional<Hash>(TextOfFile(*file)) : std::optional<Hash>();
    // The file's hash and its text are present or absent together, and the agreement is fixed at
    // text 1 and file 11.
    const Sides sides { agreed ? std::optional<Agreed>(Agreed { TextA, FileA }) : std::nullopt,
                        store, file, fileText };
    const Step step = decide(sides);

    // What store and folder hold after it (as texts), and the new note a KeepBoth makes.
    std::optional<Hash> storeAfter = store, fileAfter = fileText, newNote;
    // Each case first checks that the step's sides exist, then applies it. QVERIFY returns on
    // failure, so the dereferences under KeepBoth are reached only with both sides present.
    switch (step) {
    case Step::None:
    case Step::Record:
        break;
    case Step::Forget:
        QVERIFY(!store && !file && agreed);
        break;
    case Step::WriteFile:
        QVERIFY(store);
        fileAfter = store;
        break;
    case Step::RemoveFile:
        QVERIFY(!store && file);
        fileAfter.reset();
        break;
    case Step::TakeFile:
        QVERIFY(file);
        storeAfter = fileText;
        break;
    case Step::DeleteNote:
        QVERIFY(store && !file);
        storeAfter.reset();
        break;
    case Step::KeepBoth:
        QVERIFY(store && file);
        QVERIFY2(*store != *fileText, "two notes of one text");
        // The store's text keeps the name and overwrites the file, while the file's former text
        // lives on in the new note.
        fileAfter = store;
        newNote = fileText;
        break;
    }
    // In step afterwards.
    QCOMPARE(storeAfter, fileAfter);
    // A side's change since the agreement (or a side's text without one) is never lost.
    auto kept = [&](Hash text) { return storeAfter == text || newNote == text; };
    // Agreed, store 2 and no file: DeleteNote would lose text 2, so an edit outlives a delete on
    // the other side and only WriteFile passes.
    if (store && (!agreed || *store != TextA))
        QVERIFY2(kept(*store), "the store's change lost");
    // Compared by file hash, not text, so file 12 counts as a change even though its text is still
    // 1. With store 2 and file 14 only KeepBoth passes: WriteFile would lose text 3, TakeFile text
    // 2.
    if (file && (!agreed || *file != FileA))
        QVERIFY2(kept(*fileText), "the folder's change lost");
    // A delete on one side, the other untouched, is carried over.
    if (agreed && !store && file == FileA)
        QVERIFY(!fileAfter);
    if (agreed && !file && store == TextA)
        QVERIFY(!storeAfter);
    // Nothing done where nothing moved; the record follows what both hold.
    const bool moved = !agreed || store != TextA || file != FileA;
    // Agreed, store 1 and file 12: both sides hold the same text, yet None is wrong because the
    // agreed file hash is out of date.
    QCOMPARE(step == Step::None, !moved || (!agreed && !store && !file));
    if (agreed && !store && !file)
        QCOMPARE(step, Step::Forget);
    if (step == Step::Record)
        QCOMPARE(store, fileText);
}

void TestSyncPlan::plan_data()
{
    // seen: one letter a name (R record, W write file, T take file, D delete note, K keep both,
    // - in step), then * when its delete was held before, + when it waits in the burst.
    // actions: letter and index, in the order carried out; the lists: indexes.
    QTest::addColumn<QString>("seen");
    QTest::addColumn<int>("known");
    QTest::addColumn<int>("recent");
    QTest::addColumn<int>("heldBefore");
    QTest::addColumn<int>("burst"); // names waiting in it, seen or not; -1: judged at once
    QTest::addColumn<int>("quietFor"); // ms since its last file vanished, of 3000
    QTest::addColumn<QString>("actions");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("waiting");
    QTest::addColumn<QString>("released");
    QTest::addColumn<int>("refused");
    QTest::addColumn<bool>("undo");

    // WriteFile and Record come before the steps that change the store, each group in index order.
    // The "-" at index 1 gives no action but still takes up an index.
    QTest::newRow("files first, then the store in order")
        << "T-WDKR" << 20 << 0 << 0 << -1 << 0 << "W2 R5 T0 D3 K4"
        << ""
        << ""
        << "" << 0 << false;
    QTest::newRow("a few deletes go") << "DDDD" << 20 << 0 << 0 << -1 << 0 << "D0 D1 D2 D3"
                                      << ""
                                      << ""
                                      << "" << 0 << false;
    QTest::newRow("half of many go")
        << "DDDDDDDDDDDD" << 24 << 0 << 0 << -1 << 0 << "D0 D1 D2 D3 D4 D5 D6 D7 D8 D9 D10 D11"
        << ""
        << ""
        << "" << 0 << false;
    // 13 of 24 is over half, where 12 above was not. Only the deletes stop; the changed file at 13
    // is still taken.
    QTest::newRow("more than half are held, the rest goes on")
        << "DDDDDDDDDDDDDT" << 24 << 0 << 0 << -1 << 0 << "T13"
        << "0 1 2 3 4 5 6 7 8 9 10 11 12 "
        << ""
        << "" << 13 << false;
    QTest::newRow("every file of two") << "DD" << 2 << 0 << 0 << -1 << 0 << ""
                                       << "0 1 "
                                       << ""
                                       << "" << 2 << false;
    // A lone delete passes although it is all of the known names, unlike the two of two above.
    QTest::newRow("the one file of one") << "D" << 1 << 0 << 0 << -1 << 0 << "D0"
                                         << ""
                                         << ""
                                         << "" << 0 << false;
    // Refused is 6, not 12: the recent deletes weigh in the judgement and set undo, but are not
    // counted as refused.
    QTest::newRow("recent deletes count with these, and are undone")
        << "DDDDDD" << 8 << 6 << 0 << -1 << 0 << ""
        << "0 1 2 3 4 5 "
        << ""
        << "" << 6 << true;
    // Refused is 3 held earlier plus this one. The delete is held even though the quiet period
    // applies and has not run out.
    QTest::newRow("held before: a new delete joins them at once")
        << "D" << 20 << 0 << 3 << 0 << 0 << ""
        << "0 "
        << ""
        << "" << 4 << false;
    // The starred delete is already in heldBefore, so the total is 1 + 1 = 2, not 3.
    QTest::newRow("held before and seen again") << "D*D" << 20 << 0 << 1 << -1 << 0 << ""
                                                << "0 1 "
                                                << ""
                                                << "" << 2 << false;
    QTest::newRow("held one changed since: released, nothing held")
        << "T*" << 20 << 0 << 1 << -1 << 0 << "T0"
        << ""
        << ""
        << "0 " << 0 << false;
    QTest::newRow("a burst waits while files vanish") << "DDT" << 20 << 0 << 0 << 0 << 0 << "T2"
                                                      << ""
                                                      << "0 1 "
                                                      << "" << 0 << false;
    // 5000 ms is past the 3000, but the second delete is not yet part of the burst, so the quiet
    // time does not count for it.
    QTest::newRow("a new file vanishing keeps it waiting")
        << "D+D" << 20 << 0 << 0 << 1 << 5000 << ""
        << ""
        << "0 1 "
        << "" << 0 << false;
    // The burst has two names and only one is seen here, so judging now would weigh too few
    // deletes.
    QTest::newRow("quiet, part of it unseen: it waits") << "D+" << 20 << 0 << 0 << 2 << 5000 << ""
                                                        << ""
                                                        << "0 "
                                                        << "" << 0 << false;
    // Exactly 3000 ms is already quiet, and both names of the burst are seen, so it is judged.
    QTest::newRow("quiet, seen whole, few: the deletes go")
        << "D+D+-" << 20 << 0 << 0 << 2 << 3000 << "D0 D1"
        << ""
        << ""
        << "" << 0 << false;
    QTest::newRow("quiet, seen whole, every file: refused")
        << "D+D+" << 2 << 0 << 0 << 2 << 3000 << ""
        << "0 1 "
        << ""
        << "" << 2 << false;
    QTest::newRow("quiet, with the burst before it: refused, those undone")
        << "D+D+D+D+D+D+" << 8 << 6 << 0 << 6 << 3000 << ""
        << "0 1 2 3 4 5 "
        << ""
        << "" << 6 << true;
    // The returned file still counts as one of the two burst names seen, which lets the delete at
    // 1 be judged.
    QTest::newRow("a file back leaves the burst") << "T+D+" << 20 << 0 << 0 << 2 << 3000 << "T0 D1"
                                                  << ""
                                                  << ""
                                                  << "0 " << 0 << false;
}

void TestSyncPlan::plan()
{
    QFETCH(QString, seen);
    QFETCH(int, known);
    QFETCH(int, recent);
    QFETCH(int, heldBefore);
    QFETCH(int, burst);
    QFETCH(int, quietFor);
    QFETCH(QString, actions);
    QFETCH(QString, held);
    QFETCH(QString, waiting);
    QFETCH(QString, released);
    QFETCH(int, refused);
    QFETCH(bool, undo);

    std::vector<Seen> items;
    // A mark applies to the letter before it, so a row must not begin with one. Indexes count
    // letters only: in "D+D+-" the "-" is item 2.
    for (const QChar c : seen) {
        if (c == u'*')
            items.back().held = true;
        else if (c == u'+')
            items.back().waiting = true;
        else
            items.push_back({ SidesFor(char(c.unicode())), false, false });
    }
    // A burst of -1 becomes a quiet period of 0 with no names waiting; 0 or more keeps the 3000 ms
    // period.
    const GuardInput guard {
        known, recent, heldBefore, burst < 0 ? 0 : 3000, qint64(quietFor), qMax(burst, 0)
    };
    const Plan p = makePlan(items, guard);
    QStringList got;
    for (const Action &a : p.actions)
        got << QString(QLatin1Char(Letter(a.step))) + QString::number(a.item);
    QCOMPARE(got.join(u' '), actions);
    // Each index is followed by a space, the last one too, so expected lists end in a space and an
    // empty list is an empty string.
    auto list = [](const std::vector<qsizetype> &v) {
        QString out;
        for (const qsizetype i : v)
            out += QString::number(i) + u' ';
        return out;
    };
    QCOMPARE(list(p.held), held);
    QCOMPARE(list(p.waiting), waiting);
    QCOMPARE(list(p.released), released);
    QCOMPARE(int(p.refusedDeletes), refused);
    QCOMPARE(p.undoRecent, undo);
    // Whatever waits keeps the burst open; what is judged leaves none of it waiting.
    QVERIFY(!(p.judged && !p.waiting.empty()));
}

// Runs without a GUI application. The moc include below is needed because the Q_OBJECT class is
// defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestSyncPlan)
#include "tst_syncplan.moc"
