// The note list: its item model, and CLV's fill, click, back and next over a real store.

#include "harness.h"
#include "storelock.h"
#include "storeprobe.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>
#include <QTest>

using namespace tavrin;
using namespace tavrin::test;
using namespace Qt::StringLiterals;

class TestNoteList : public QObject
{
    Q_OBJECT
private slots:
    void rowText_data();
    void rowText();
    void modelColumnsAndRoles();
    void longTitleShownCut_data();
    void longTitleShownCut();
    void modelReplacesRows();
    void startupFill();
    void startupFillRefused();
    void click_data();
    void click();
    void clickOnANoteGone_data();
    void clickOnANoteGone();
    void refusedReadLeavesEverything();
    void move_data();
    void move();
    void emptyList();
    void boldLeftByNew();
    void beyond32767Rows();
    void reloadsRefillEarlierRows();
    void noteFromOutside_data();
    void noteFromOutside();
    void saveUpdatesTheListInPlace_data();
    void saveUpdatesTheListInPlace();
};

void TestNoteList::rowText_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("clock key") << "2009-06-21-12-46-24.txt"
                               << "06.21";
    QTest::newRow("short key") << "abc.txt"
                               << "xt.";
    QTest::newRow("empty") << ""
                           << ".";
    QTest::newRow("5 chars") << "abcde"
                             << ".";
    QTest::newRow("6 chars") << "abcdef"
                             << "f.";
    QTest::newRow("9 chars") << "abcdefghi"
                             << "fg.i";
    QTest::newRow("10 chars") << "abcdefghij"
                              << "fg.ij";
}

void TestNoteList::rowText()
{
    QFETCH(QString, key);
    QTEST(NoteListModel::rowText(key), "text");
}

void TestNoteList::modelColumnsAndRoles()
{
    NoteListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.columnCount(), 0);
    model.addColumns();
    QStringList headers;
    for (int c = 0; c < model.columnCount(); ++c)
        headers << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(headers, (QStringList { u"时间"_s, u"标题"_s, u"内容"_s, u"文件名"_s }));
    QCOMPARE(NoteListModel::ColumnWidthsTwips, (std::array<int, 4> { 600, 5600, 0, 0 }));

    model.setRows({ { u"2009-06-21-12-46-24.txt"_s, u"abc"_s }, { u"abc.txt"_s, u"t"_s } });
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return model.data(model.index(row, column), role);
    };
    QCOMPARE(cell(0, NoteListModel::DateColumn).toString(), u"06.21"_s);
    QCOMPARE(cell(0, NoteListModel::TitleColumn).toString(), u"abc"_s);
    QCOMPARE(cell(0, NoteListModel::KeyColumn).toString(), u"2009-06-21-12-46-24.txt"_s);
    QCOMPARE(cell(0, NoteListModel::FileNameColumn).toString(), QString());
    QCOMPARE(cell(1, NoteListModel::DateColumn).toString(), u"xt."_s);

    for (int c = 0; c < NoteListModel::ColumnCount; ++c)
        QVERIFY(!cell(1, c, Qt::FontRole).isValid());
    model.setBold(2, true);
    QVERIFY(model.bold(2));
    const QVariant font = cell(1, NoteListModel::TitleColumn, Qt::FontRole);
    QVERIFY(font.canConvert<QFont>());
    QVERIFY(font.value<QFont>().bold());
    for (int c : { NoteListModel::DateColumn, NoteListModel::KeyColumn })
        QVERIFY(!cell(1, c, Qt::FontRole).isValid());
    QVERIFY(!cell(0, NoteListModel::TitleColumn, Qt::FontRole).isValid());
    model.setBold(2, false);
    QVERIFY(!cell(1, NoteListModel::TitleColumn, Qt::FontRole).isValid());
}

void TestNoteList::longTitleShownCut_data()
{
    const qsizetype n = NoteListModel::ShownTitleUnits;
    const QString emoji = u"😀"_s; // one character, two UTF-16 units
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short") << u"abc"_s << u"abc"_s;
    QTest::newRow("exactly the limit") << QString(n, u'a') << QString(n, u'a');
    QTest::newRow("one over, Latin-1") << QString(n + 1, u'a') << QString(n, u'a') + u'…';
    QTest::newRow("one over, Chinese") << QString(n + 1, u'字') << QString(n, u'字') + u'…';
    QTest::newRow("pair across the cut")
        << QString(n - 1, u'a') + emoji + u'b' << QString(n - 1, u'a') + u'…';
    QTest::newRow("pair just inside")
        << QString(n - 2, u'a') + emoji + u'b' << QString(n - 2, u'a') + emoji + u'…';
    QTest::newRow("ten million") << QString(10'000'000, u'长') << QString(n, u'长') + u'…';
}

void TestNoteList::longTitleShownCut()
{
    QFETCH(QString, title);
    NoteListModel model;
    model.addColumns();
    model.setRows({ { u"2009-06-21-12-46-24.txt"_s, title } });
    QTEST(model.index(0, NoteListModel::TitleColumn).data().toString(), "shown");
    // The list logic (and the caption) still gets the whole title.
    QCOMPARE(model.title(1), title);
}

void TestNoteList::modelReplacesRows()
{
    NoteListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.addColumns();
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy replaced(&model, &NoteListModel::rowsReplaced);

    std::vector<NoteRow> rows;
    for (int i = 0; i < 1000; ++i)
        rows.push_back({ QString::number(i), QString::number(i) });
    model.setRows(rows);
    model.setBold(7, true);
    changed.clear();
    // As many rows as before: every cell changes in place, in one signal.
    rows[6].title = u"new"_s;
    model.setRows(rows);
    QCOMPARE(resets.size(), 1);
    QCOMPARE(replaced.size(), 1);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].value<QModelIndex>(), model.index(0, 0));
    QCOMPARE(changed[0][1].value<QModelIndex>(), model.index(999, NoteListModel::ColumnCount - 1));
    QCOMPARE(model.title(7), u"new"_s);
    QVERIFY2(!model.bold(7), "a reload leaves no row bold");
    QCOMPARE(model.index(6, NoteListModel::TitleColumn).data(Qt::FontRole), QVariant());

    // Another count: one reset.
    model.setBold(7, true);
    rows.pop_back();
    model.setRows(std::move(rows));
    QCOMPARE(resets.size(), 2);
    QCOMPARE(replaced.size(), 1);
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(removed.size(), 0);
    QCOMPARE(model.count(), 999);
    QVERIFY(!model.bold(7));

    changed.clear();
    model.setBold(3, true);
    QCOMPARE(changed.size(), 1);
    const QModelIndex title = model.index(2, NoteListModel::TitleColumn);
    QCOMPARE(changed[0][0].value<QModelIndex>(), title);
    QCOMPARE(changed[0][1].value<QModelIndex>(), title);
    QCOMPARE(changed[0][2].value<QList<int>>(), QList<int> { Qt::FontRole });
    model.setBold(0, true);
    model.setBold(1001, true);
    QCOMPARE(changed.size(), 1);
}

void TestNoteList::startupFill()
{
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    QCOMPARE(h->model().columnCount(), int(NoteListModel::ColumnCount));
    QCOMPARE(h->listedKeys(), (QStringList { K1, K2, K3 }));
    QCOMPARE(h->model().title(1), u"Third"_s);
    QCOMPARE(h->model().title(3), u"First"_s);
    QCOMPARE(NoteListModel::rowText(h->model().key(1)), u"06.23"_s);
    QCOMPARE(h->lv->curidx(), 0);
    QVERIFY(h->lv->curTitle().isEmpty());
    QVERIFY(h->boldRows().isEmpty());
}

void TestNoteList::startupFillRefused()
{
    QString error;
    NoteStore::OpenOptions fast;
    fast.busyTimeoutMs = 50;
    const auto h = Harness::make(ThreeNotes(), &error, fast, false);
    QVERIFY2(h, qPrintable(error));
    StoreLock lock(h->temp.path(), QStringLiteral("EXCLUSIVE"));
    QVERIFY2(lock.held, qPrintable(lock.error));

    QVERIFY(!h->build());
    QVERIFY2(h->buildError.contains(u"database is locked"), qPrintable(h->buildError));
    QVERIFY(!h->session);

    lock.release();
    QVERIFY2(h->build(), qPrintable(h->buildError));
    QCOMPARE(h->listedKeys(), (QStringList { K1, K2, K3 }));
}

void TestNoteList::click_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("curidx");
    QTest::addColumn<QList<int>>("bold");
    QTest::addColumn<QString>("curFile");
    QTest::addColumn<QString>("editorText");
    QTest::addColumn<bool>("isDirty");
    QTest::addColumn<QString>("curTitle");
    QTest::addColumn<int>("reloads");
    QTest::addColumn<QString>("checkKey");
    QTest::addColumn<QString>("checkText");
    QTest::addColumn<QString>("caption");

    const auto caption = [](const QString &key, const QString &title) {
        return u"当前文档 - "_s + key + u" : "_s + title;
    };

    QTest::newRow("without a save") << "click:2" << 2 << QList<int> { 2 } << K2 << T2 << false
                                    << "Second" << 0 << K2 << T2 << caption(K2, u"Second"_s);
    QTest::newRow("a save that reloads")
        << "click:1 type:! click:3" << 3 << QList<int> { 3 } << K3 << T3 << false << "First" << 1
        << K1 << T1 + u'!' << caption(K3, u"First"_s);
    QTest::newRow("an insert pushes the clicked row one down")
        << "type:new click:2" << 3 << QList<int> { 3 } << K2 << T2 << false << "Second" << 1 << KN
        << "new" << caption(K2, u"Second"_s);
    QTest::newRow("the marked row again, unchanged: loaded again")
        << "click:2 click:2" << 2 << QList<int> { 2 } << K2 << T2 << false << "Second" << 0 << K2
        << T2 << caption(K2, u"Second"_s);
    QTest::newRow("the marked row again, changed: stored, then loaded back")
        << "click:2 type:! click:2" << 2 << QList<int> { 2 } << K2 << T2 + u'!' << false << "Second"
        << 1 << K2 << T2 + u'!' << caption(K2, u"Second"_s);
    QTest::newRow("no row selected: only the save")
        << "type:new click:0" << 0 << QList<int> {} << KN << "new" << true << "new" << 1 << KN
        << "new" << u"当前文档 -  : *"_s;
    QTest::newRow("no row selected, nothing to save")
        << "click:2 click:0" << 2 << QList<int> { 2 } << K2 << T2 << false << "Second" << 0 << K2
        << T2 << caption(K2, u"Second"_s);
}

void TestNoteList::click()
{
    QFETCH(QString, steps);
    QFETCH(QString, curFile);
    QFETCH(QString, curTitle);
    QFETCH(bool, isDirty);
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->run(steps);

    QTEST(h->lv->curidx(), "curidx");
    QTEST(h->boldRows(), "bold");
    QCOMPARE(h->pub->curFile(), curFile);
    QTEST(h->editor.peek(), "editorText");
    QCOMPARE(h->pub->isDirty(), isDirty);
    QCOMPARE(h->lv->curTitle(), curTitle);
    QTEST(int(h->resets->size()), "reloads");
    QFETCH(QString, checkKey);
    QTEST(h->storedText(checkKey), "checkText");
    QTEST(h->caption.caption, "caption");
    if (h->lv->curidx() > 0) {
        QCOMPARE(h->model().key(h->lv->curidx()), curFile);
        QVERIFY(h->selection.repaints > 0);
        // The highlight is on the loaded row, also after the save reloaded the rows; a click
        // on no row leaves none highlighted.
        QCOMPARE(h->selection.row, steps.endsWith(u"click:0") ? 0 : h->lv->curidx());
    }
    QVERIFY2(h->dialogs.messages.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
}

void TestNoteList::noteFromOutside_data()
{
    QTest::addColumn<QString>("steps"); // what the user did before the note came
    QTest::addColumn<QString>("curFile");
    QTest::addColumn<QString>("otherWrite"); // SQL another program ran before, if any
    QTest::newRow("a note open, unsaved text") << "click:2 type:xyz" << K2 << QString();
    QTest::newRow("a new note, unsaved") << "type:draft" << QString() << QString();
    QTest::newRow("a note open, unchanged") << "click:3" << K3 << QString();
    QTest::newRow("a note open, another program's write before")
        << "click:2 type:xyz" << K2
        << u"UPDATE allfiles SET f_title = 'theirs' WHERE f_filename = '%1'"_qs.arg(K3);
}

// A note from another start appears in the list; the editor's text, caret, note and unsaved
// state are left as they were, and the editor's note stays marked and selected.
void TestNoteList::noteFromOutside()
{
    QFETCH(QString, steps);
    QFETCH(QString, curFile);
    QFETCH(QString, otherWrite);
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->run(steps);
    h->editor.setCaret(1);
    const QString text = h->editor.peek();
    const bool dirty = h->pub->isDirty();
    const int selected = h->selection.row;
    if (!otherWrite.isEmpty())
        QVERIFY2(h->temp.exec(otherWrite), qPrintable(h->temp.lastError));

    // Its row alone is added unless another program wrote meanwhile: at a million notes a full
    // read takes longer than the hand-over that brought the note.
    QSignalSpy resets(&h->model(), &QAbstractItemModel::modelReset);
    const Result<QString> key = h->session->addNote(u"Outside\r\nnew"_qs);
    QVERIFY2(key, qPrintable(key.error().detail));
    QCOMPARE(resets.isEmpty(), otherWrite.isEmpty());
    QCOMPARE(*key, KN);
    QCOMPARE(h->model().count(), 4);
    QCOMPARE(h->model().key(1), KN);
    QCOMPARE(h->model().title(1), u"Outside"_qs);
    if (!otherWrite.isEmpty())
        QCOMPARE(h->model().title(h->model().findRow(K3, 0)), u"theirs"_qs);
    QCOMPARE(h->storedText(KN), u"Outside\r\nnew"_qs);
    QCOMPARE(h->editor.peek(), text);
    QCOMPARE(h->editor.caret(), qsizetype(1));
    QCOMPARE(h->pub->isDirty(), dirty);
    QCOMPARE(h->pub->curFile(), curFile);
    const int row = curFile.isEmpty() ? 0 : h->model().findRow(curFile, 0);
    QCOMPARE(h->boldRows(), row ? QList<int> { row } : QList<int> {});
    QCOMPARE(h->selection.row, selected ? selected + 1 : 0);
    QVERIFY2(h->dialogs.messages.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
    // The unsaved text still goes to its own note.
    if (!curFile.isEmpty()) {
        h->ctrlS();
        QCOMPARE(h->storedText(curFile), text);
        QCOMPARE(h->storedText(KN), u"Outside\r\nnew"_qs);
    }
}

void TestNoteList::clickOnANoteGone_data()
{
    QTest::addColumn<QString>("before"); // the steps before another program deletes K2
    QTest::addColumn<bool>("byFind"); // opened from the find window, else the list row clicked
    QTest::addColumn<QString>("curFile");
    QTest::addColumn<QList<int>>("bold"); // in the rows read again
    QTest::newRow("editor unchanged") << "click:1" << false << K1 << QList<int> { 1 };
    QTest::newRow("editor changed") << "click:1 type:!" << false << K1 << QList<int> { 1 };
    QTest::newRow("a new note unsaved") << "type:new" << false << QString() << QList<int> {};
    QTest::newRow("the editor's own note") << "click:2" << false << K2 << QList<int> {};
    QTest::newRow("from find, editor changed")
        << "click:3 type:?" << true << K3 << QList<int> { 2 };
}

// The row is listed but another program deleted its note: the user hears that it is gone, the
// rows are read again, and the editor, its note, its unsaved text and the caption stay as they
// were; nothing is written, so the next save stores the text under its own key.
void TestNoteList::clickOnANoteGone()
{
    QFETCH(QString, before);
    QFETCH(bool, byFind);
    QFETCH(QString, curFile);
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->run(before);
    const QString text = h->editor.peek();
    const bool dirty = h->pub->isDirty();
    const QString caption = h->caption.caption;
    QVERIFY2(h->temp.exec(u"DELETE FROM allfiles WHERE f_filename = '2009-06-22-08-00-00.txt'"_s),
             qPrintable(h->temp.lastError));

    if (byFind)
        h->session->find().openNote(K2);
    else
        h->click(2);
    QCOMPARE(h->dialogs.errors.size(), 1);
    QCOMPARE(h->dialogs.errors.first().kind, Error::Kind::NoteGone);
    QCOMPARE(h->dialogs.errors.first().note, K2);
    QCOMPARE(h->model().count(), 2);
    QCOMPARE(h->editor.peek(), text);
    QCOMPARE(h->pub->curFile(), curFile);
    QCOMPARE(h->pub->isDirty(), dirty);
    QCOMPARE(h->caption.caption, caption);
    QTEST(h->boldRows(), "bold");
    QCOMPARE(h->lv->curidx(), h->boldRows().value(0));
    QCOMPARE(h->selection.row, h->lv->curidx());
    QCOMPARE(h->storedKeys().size(), 2);
    QCOMPARE(h->storedText(K1), T1);
    QCOMPARE(h->storedText(K3), T3);

    h->ctrlS();
    if (dirty && !curFile.isEmpty())
        QCOMPARE(h->storedText(curFile), text);
    QVERIFY(!h->storedKeys().contains(K2));
}

void TestNoteList::refusedReadLeavesEverything()
{
    QString error;
    NoteStore::OpenOptions fast;
    fast.busyTimeoutMs = 50;
    const auto h = Harness::make(ThreeNotes(), &error, fast);
    QVERIFY2(h, qPrintable(error));
    h->click(2);
    const QString caption = h->caption.caption;

    StoreLock lock(h->temp.path(), QStringLiteral("EXCLUSIVE"));
    QVERIFY2(lock.held, qPrintable(lock.error));
    h->click(3);
    QCOMPARE(h->selection.row, 2); // back on the note the editor holds
    QCOMPARE(h->dialogs.messages.size(), 1);
    QVERIFY2(h->dialogs.messages.first().contains(u"database is locked"),
             qPrintable(h->dialogs.messages.first()));
    QCOMPARE(h->editor.peek(), T2);
    QCOMPARE(h->pub->curFile(), K2);
    QVERIFY(!h->pub->isDirty());
    QCOMPARE(h->lv->curidx(), 2);
    QCOMPARE(h->boldRows(), QList<int> { 2 });
    QCOMPARE(h->lv->curTitle(), u"Second"_s);
    QCOMPARE(h->caption.caption, caption);

    lock.release();
    h->click(3);
    QCOMPARE(h->editor.peek(), T3);
    QCOMPARE(h->boldRows(), QList<int> { 3 });
}

void TestNoteList::move_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("curidx");
    QTest::addColumn<QString>("curFile");
    QTest::addColumn<QString>("editorText");
    QTest::addColumn<QString>("checkKey");
    QTest::addColumn<QString>("checkText");

    QTest::newRow("back with nothing marked loads row 1") << "back" << 1 << K1 << T1 << K1 << T1;
    QTest::newRow("next with nothing marked does nothing") << "next" << 0 << ""
                                                           << "" << K1 << T1;
    QTest::newRow("back steps to the older note") << "click:1 back" << 2 << K2 << T2 << K1 << T1;
    QTest::newRow("next steps to the newer note") << "click:3 next" << 2 << K2 << T2 << K1 << T1;
    QTest::newRow("back on the last row does nothing")
        << "click:3 back" << 3 << K3 << T3 << K1 << T1;
    QTest::newRow("next on row 1 does nothing") << "click:1 next" << 1 << K1 << T1 << K1 << T1;
    QTest::newRow("back stores the changed note first")
        << "click:1 type:! back" << 2 << K2 << T2 << K1 << T1 + u'!';
    QTest::newRow("after a reload, next does nothing")
        << "click:2 type:! ctrlS next" << 0 << K2 << T2 + u'!' << K2 << T2 + u'!';
    QTest::newRow("after a reload, back loads row 1")
        << "click:2 type:! ctrlS back" << 1 << K1 << T1 << K2 << T2 + u'!';
}

void TestNoteList::move()
{
    QFETCH(QString, steps);
    QFETCH(int, curidx);
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->run(steps);

    QCOMPARE(h->lv->curidx(), curidx);
    QCOMPARE(h->boldRows(), curidx ? QList<int> { curidx } : QList<int> {});
    QTEST(h->pub->curFile(), "curFile");
    QTEST(h->editor.peek(), "editorText");
    QFETCH(QString, checkKey);
    QTEST(h->storedText(checkKey), "checkText");
    if (curidx)
        QCOMPARE(h->selection.row, curidx);
}

void TestNoteList::emptyList()
{
    QString error;
    const auto h = Harness::make({}, &error);
    QVERIFY2(h, qPrintable(error));
    QCOMPARE(h->model().count(), 0);
    h->run(u"back next click:0 click:1"_s);
    QCOMPARE(h->lv->curidx(), 0);
    QVERIFY(h->pub->curFile().isEmpty());
    QCOMPARE(h->editor.changes, 0);
    QCOMPARE(h->resets->size(), 0);

    // A click into the empty list only saves.
    h->run(u"type:x click:0"_s);
    QCOMPARE(h->pub->curFile(), KN);
    QCOMPARE(h->storedText(KN), u"x"_s);
    QCOMPARE(h->listedKeys(), QStringList { KN });
    QCOMPARE(h->lv->curidx(), 0);
}

void TestNoteList::boldLeftByNew()
{
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->run(u"click:2 new"_s);
    QCOMPARE(h->lv->curidx(), 0);
    QCOMPARE(h->boldRows(), QList<int> { 2 });

    h->click(3);
    QCOMPARE(h->lv->curidx(), 3);
    QCOMPARE(h->boldRows(), (QList<int> { 2, 3 }));

    QVERIFY(h->lv->Refresh());
    QCOMPARE(h->lv->curidx(), 0);
    QVERIFY(h->boldRows().isEmpty());
    QCOMPARE(h->lv->curTitle(), u"First"_s);
}

void TestNoteList::beyond32767Rows()
{
    constexpr int N = 32770;
    QString error;
    const auto h = Harness::make({}, &error, {}, false);
    QVERIFY2(h, qPrintable(error));
    // Keys 1999-000001.txt … sort below the clock's new keys; row r holds note N + 1 - r.
    QVERIFY2(h->temp.exec(u"WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                          "WHERE i < %1) INSERT INTO allfiles (f_filename, f_title, f_more) "
                          "SELECT printf('1999-%06d.txt', i), 'title ' || i, 'text ' || i "
                          "FROM c"_s.arg(N)),
             qPrintable(h->temp.lastError));
    h->build();
    QCOMPARE(h->model().count(), N);

    h->click(N);
    QCOMPARE(h->lv->curidx(), N);
    QCOMPARE(h->boldRows(), QList<int> { N });
    QCOMPARE(h->editor.peek(), u"text 1"_s);
    QCOMPARE(h->lv->curTitle(), u"title 1"_s);
    h->lv->MoveBack();
    QCOMPARE(h->lv->curidx(), N);
    h->lv->MoveNext();
    QCOMPARE(h->lv->curidx(), N - 1);
    QCOMPARE(h->editor.peek(), u"text 2"_s);

    // A save that reloads finds the row again by its key.
    h->type(u"!"_s);
    h->lv->MoveBack();
    QCOMPARE(h->storedText(u"1999-000002.txt"_s), u"text 2!"_s);
    QCOMPARE(h->lv->curidx(), N);
    QCOMPARE(h->boldRows(), QList<int> { N });

    // An insert pushes a row past 32,767 one down.
    h->run(u"new type:x click:32768"_s);
    QCOMPARE(h->lv->curidx(), 32769);
    QCOMPARE(h->model().key(32769), u"1999-000003.txt"_s);
    QCOMPARE(h->boldRows(), QList<int> { 32769 });
    QCOMPARE(h->model().count(), N + 1);
}

// Each read fills the memory of the rows shown before the last one: nothing of those rows, their
// count, their wide or narrow titles or their pinned rows may show through.
void TestNoteList::reloadsRefillEarlierRows()
{
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    const QString listed = u"SELECT f_filename || ' ' || f_title FROM allfiles "
                           "ORDER BY f_istop DESC, f_filename DESC"_s;
    const QStringList changes {
        u"WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 300) "
        "INSERT INTO allfiles (f_filename, f_title) SELECT printf('1999-%03d.txt', i), "
        "printf('标题 %d 很长的标题', i) FROM c"_s,
        u"UPDATE allfiles SET f_istop = 1 WHERE f_filename LIKE '1999-1%'"_s,
        u"UPDATE allfiles SET f_title = 'x' WHERE f_filename LIKE '1999-%'"_s,
        u"DELETE FROM allfiles WHERE f_filename LIKE '1999-2%'"_s,
        u"UPDATE allfiles SET f_istop = 0, f_title = '短'"_s,
        u"DELETE FROM allfiles WHERE f_filename LIKE '1999-%'"_s,
    };
    // Rows edited in place after their read, which later become the room of a read.
    h->run(u"click:3 erase type:Renamed ctrlS type:x ctrlS"_s);
    for (const QString &change : changes) {
        QVERIFY2(h->temp.exec(change), qPrintable(h->temp.lastError));
        QVERIFY(h->lv->Refresh());
        QStringList shown;
        int pinned = 0;
        for (int row = 1; row <= h->model().count(); ++row) {
            shown << h->model().key(row) + u' ' + h->model().title(row);
            pinned += h->model().rows().isPinned(row - 1);
        }
        QCOMPARE(shown, RowsOn(*h->store, listed));
        QCOMPARE(pinned, RowsOn(*h->store, u"SELECT 1 FROM allfiles WHERE f_istop > 0"_s).size());
    }
}

void TestNoteList::saveUpdatesTheListInPlace_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QDateTime>("clock");
    QTest::addColumn<QString>("otherWrite"); // SQL another connection runs before the last step
    QTest::addColumn<bool>("inPlace"); // whether the last save changed the rows without a read
    const QDateTime fake(QDate(2024, 3, 5), QTime(10, 0, 0));
    const QDateTime between(QDate(2009, 6, 22), QTime(12, 0, 0));
    QTest::newRow("insert, below the pinned note") << "type:hello ctrlS" << fake << "" << true;
    QTest::newRow("insert between two notes") << "type:mid ctrlS" << between << "" << true;
    QTest::newRow("new title") << "click:3 erase type:Renamed ctrlS" << fake << "" << true;
    QTest::newRow("title of the pinned note")
        << "click:1 erase type:Pinned! ctrlS" << fake << "" << true;
    QTest::newRow("same title, new text") << "click:4 type:! ctrlS" << fake << "" << true;
    QTest::newRow("insert, then its new title, then a click")
        << "type:one ctrlS erase type:two key:19 click:4 type:more click:2" << between << ""
        << true;
    QTest::newRow("another program inserted meanwhile")
        << "click:2 erase type:Renamed ctrlS" << fake
        << "INSERT INTO allfiles (f_filename, f_title) VALUES ('2009-06-22-09-00-00.txt', 'theirs')"
        << false;
    QTest::newRow("another program retitled meanwhile")
        << "type:hello ctrlS" << fake
        << "UPDATE allfiles SET f_title = 'theirs' WHERE f_filename = '2009-06-21-08-00-00.txt'"
        << false;
}

// After a save the rows are exactly what a full read of the store gives, no row is marked, and
// when nobody else wrote, that came without reading every row.
void TestNoteList::saveUpdatesTheListInPlace()
{
    QFETCH(QString, steps);
    QFETCH(QDateTime, clock);
    QFETCH(QString, otherWrite);
    QFETCH(bool, inPlace);
    std::vector<Seed> seeds = ThreeNotes();
    const QString pinned = u"2001-01-01-00-00-00.txt"_s;
    seeds.push_back({ pinned, u"Pinned\r\nzzz"_s });
    QString error;
    const auto h = Harness::make(seeds, &error, {}, false);
    QVERIFY2(h, qPrintable(error));
    QVERIFY2(h->temp.exec(
                 u"UPDATE allfiles SET f_istop = 1 WHERE f_filename = '2001-01-01-00-00-00.txt'"_s),
             qPrintable(h->temp.lastError));
    QVERIFY(h->build());
    h->clock.time = clock;
    QAbstractItemModelTester tester(&h->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(h->model().key(1), pinned);

    QStringList all = steps.split(u' ');
    const QString last = all.takeLast();
    h->run(all.join(u' '));
    if (!otherWrite.isEmpty())
        QVERIFY2(h->temp.exec(otherWrite), qPrintable(h->temp.lastError));
    QSignalSpy resets(&h->model(), &QAbstractItemModel::modelReset);
    h->run(last);

    QCOMPARE(resets.isEmpty(), inPlace);
    const std::vector<NoteRow> stored = h->storedRows();
    QCOMPARE(h->model().count(), int(stored.size()));
    for (int row = 1; row <= h->model().count(); ++row) {
        QCOMPARE(h->model().key(row), stored[size_t(row - 1)].key);
        QCOMPARE(h->model().title(row), stored[size_t(row - 1)].title);
    }
    if (last == u"ctrlS") {
        QCOMPARE(h->lv->curidx(), 0);
        QCOMPARE(h->boldRows(), QList<int>());
    } else {
        // A click after the save marks the clicked note at its place in the new rows.
        QCOMPARE(h->model().key(h->lv->curidx()), h->pub->curFile());
        QCOMPARE(h->boldRows(), QList<int> { h->lv->curidx() });
    }
    QVERIFY2(h->dialogs.messages.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestNoteList)
#include "tst_notelist.moc"
