// What the editing commands keep in the trash and the history, and what comes back, over a real
// store: drafts dropped by the new-note command, deletes with unsaved text, a version put back,
// the notes a rebuild moved to the trash put back.

#include "harness.h"
#include "session/trashprune.h"
#include "store/importjob.h"
#include "store/notekey.h"
#include "storeprobe.h"

#include <QTest>

using namespace tavrin;
using namespace tavrin::test;
using namespace Qt::StringLiterals;

using Note = StatusLine::Note;

namespace {

std::vector<TrashItem> Trash(const Harness &h)
{
    const auto items = h.store->listTrash();
    if (!items)
        qWarning("%s", qPrintable(items.error().detail));
    return items ? *items : std::vector<TrashItem>();
}

} // namespace

class TestKept : public QObject
{
    Q_OBJECT
private slots:
    void newNoteKeepsDroppedText_data();
    void newNoteKeepsDroppedText();
    void deleteKeepsNoteAndUnsavedText();
    void versionPutBackAndSaved();
    void readOnlyStoreSaysSoOnce();
    void deleteTheTrashCannotKeep();
    void pruneRemovesOnlyOldItems();
    void rebuildPutBack_data();
    void rebuildPutBack();
};

void TestKept::newNoteKeepsDroppedText_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("draft"); // empty: nothing is kept
    QTest::newRow("typed new note") << u"type:hello new"_s << u"hello"_s;
    QTest::newRow("changed loaded note") << u"click:2 type:! new"_s << T2 + u'!';
    QTest::newRow("loaded note unchanged") << u"click:2 new"_s << QString();
    QTest::newRow("changed back to its stored text")
        << u"click:2 type:x erase type:"_s + T2 + u" new"_s << QString();
    QTest::newRow("empty editor") << u"new new"_s << QString();
}

// Ctrl+N stores nothing, and the text it drops comes back from the trash as a new note that
// the list shows and the editor holds.
void TestKept::newNoteKeepsDroppedText()
{
    QFETCH(QString, steps);
    QFETCH(QString, draft);
    QString error;
    auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->run(steps);
    QCOMPARE(h->storedKeys(), (QStringList { K1, K2, K3 }));
    QCOMPARE(h->editor.peek(), QString());
    const auto trash = Trash(*h);
    if (draft.isEmpty()) {
        QVERIFY(trash.empty());
        QVERIFY(h->status.shown.isEmpty());
        return;
    }
    QCOMPARE(h->status.shown, QList<Note> { Note::MovedToTrash });
    QCOMPARE(trash.size(), 1u);
    QVERIFY(trash.front().draft);
    QCOMPARE(h->store->trashText(trash.front().id).value(), draft);

    h->clock.time = h->clock.time.addSecs(30);
    const Result<QString> key = h->session->restoreFromTrash(trash.front().id);
    QVERIFY2(key, qPrintable(key.error().detail));
    QCOMPARE(*key, u"2024-03-05-10-00-30.txt"_s);
    QCOMPARE(h->storedText(*key), draft);
    QVERIFY(h->listedKeys().contains(*key));
    QCOMPARE(h->pub->curFile(), *key);
    QCOMPARE(h->editor.peek(), draft);
    QVERIFY(Trash(*h).empty());
}

void TestKept::deleteKeepsNoteAndUnsavedText()
{
    QString error;
    auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->run(u"click:1 type:! delYes"_s);
    QCOMPARE(h->storedKeys(), (QStringList { K2, K3 }));
    QCOMPARE(h->status.shown, QList<Note> { Note::MovedToTrash });
    const auto trash = Trash(*h);
    QCOMPARE(trash.size(), 2u);
    const auto note
        = std::find_if(trash.begin(), trash.end(), [](const TrashItem &i) { return !i.draft; });
    QVERIFY(note != trash.end());
    QCOMPARE(note->key, K1);
    QCOMPARE(h->store->trashText(note->id).value(), T1);
    const auto draft
        = std::find_if(trash.begin(), trash.end(), [](const TrashItem &i) { return i.draft; });
    QVERIFY(draft != trash.end());
    QCOMPARE(h->store->trashText(draft->id).value(), T1 + u'!');

    const Result<QString> key = h->session->restoreFromTrash(note->id);
    QVERIFY(key);
    QCOMPARE(*key, K1);
    QCOMPARE(h->listedKeys(), (QStringList { K1, K2, K3 }));
    QCOMPARE(h->storedText(K1), T1);
    QCOMPARE(h->pub->curFile(), K1);
    // Another window took it meanwhile: said, and nothing changes.
    const Result<QString> again = h->session->restoreFromTrash(note->id);
    QVERIFY(!again);
    QCOMPARE(again.error().cause, Error::Kind::TrashItemGone);
    QCOMPARE(h->listedKeys(), (QStringList { K1, K2, K3 }));
}

// A version put back is the note's unsaved change; saving it stores the old text and keeps the
// one it replaces.
void TestKept::versionPutBackAndSaved()
{
    QString error;
    auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->run(u"click:2 type:-edited ctrlS"_s);
    QCOMPARE(h->storedText(K2), T2 + u"-edited"_s);
    const auto versions = h->store->listVersions(K2);
    QVERIFY(versions);
    QCOMPARE(versions->size(), 1u);
    const QString old = h->store->versionText(versions->front().id)->value_or(QString());
    QCOMPARE(old, T2);

    h->pub->putBack(old);
    QVERIFY(h->pub->isDirty());
    QCOMPARE(h->pub->curFile(), K2);
    QVERIFY(h->caption.caption.endsWith(u'*'));
    QCOMPARE(h->storedText(K2), T2 + u"-edited"_s);
    h->clock.time = h->clock.time.addSecs(60);
    h->ctrlS();
    QVERIFY(h->dialogs.errors.isEmpty());
    QCOMPARE(h->storedText(K2), T2);
    QCOMPARE(h->storedKeys(), (QStringList { K1, K2, K3 }));
    const auto after = h->store->listVersions(K2);
    QCOMPARE(after->size(), 2u);
    QCOMPARE(h->store->versionText(after->front().id)->value_or(QString()), T2 + u"-edited"_s);
}

// A store that takes no writes keeps no draft, so Ctrl+N leaves the text where it is and says
// why; a store whose versions cannot be kept still saves, and the status bar says so once, not
// at every save.
void TestKept::readOnlyStoreSaysSoOnce()
{
    QString error;
    auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    QVERIFY(ExecOn(*h->store, u"PRAGMA query_only = 1"_s));
    h->run(u"type:one new"_s);
    QCOMPARE(h->editor.peek(), u"one"_s);
    QVERIFY(h->pub->isDirty());
    QCOMPARE(h->dialogs.errors.size(), 1);
    QCOMPARE(h->dialogs.errors.first().refusal, Error::Refusal::ReadOnly);
    QVERIFY(h->status.shown.isEmpty());

    QVERIFY(ExecOn(*h->store, u"PRAGMA query_only = 0"_s));
    QVERIFY(ExecOn(*h->store, u"CREATE TABLE tavrin_versions (y)"_s));
    h->run(u"click:2 type:x ctrlS type:y ctrlS click:1 type:z ctrlS"_s);
    QCOMPARE(h->storedText(K2), T2 + u"xy"_s);
    QCOMPARE(h->status.shown, QList<Note> { Note::NothingKept });
}

// The trash cannot keep the note (a view in its place whose trigger does nothing): nothing is
// deleted, the user is asked, after why, whether to delete it for good, No by default.
void TestKept::deleteTheTrashCannotKeep()
{
    QString error;
    auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    QVERIFY(ExecOn(*h->store,
                   u"CREATE VIEW tavrin_trash AS SELECT 0 AS id, 0 AS deleted_at, 0 AS draft, "
                   "'' AS f_filename, '' AS f_title, '' AS f_more, 0 AS f_istop, '' AS f_tag "
                   "WHERE 0"_s));
    QVERIFY(ExecOn(*h->store,
                   u"CREATE TRIGGER do_nothing INSTEAD OF INSERT ON tavrin_trash BEGIN SELECT 1; "
                   "END"_s));
    h->run(u"click:2 delYes"_s);
    QCOMPARE(h->dialogs.questions,
             (QList<Dialogs::Question> { Dialogs::Question::DeleteNote,
                                         Dialogs::Question::DeleteForGood }));
    QCOMPARE(h->dialogs.askedAfter.size(), 1);
    QCOMPARE(h->dialogs.askedAfter.first().kind, Error::Kind::TrashNotKept);
    QVERIFY(!Dialogs::yesByDefault(Dialogs::Question::DeleteForGood));
    QCOMPARE(h->storedKeys(), (QStringList { K1, K2, K3 }));
    QCOMPARE(h->pub->curFile(), K2);
    QVERIFY(h->status.shown.isEmpty());

    h->dialogs.answers << true << true;
    h->pub->DeleteCommand();
    QCOMPARE(h->storedKeys(), (QStringList { K1, K3 }));
    QCOMPARE(h->pub->curFile(), QString());
    QVERIFY(!h->status.shown.contains(Note::MovedToTrash));
    QVERIFY(h->dialogs.errors.isEmpty());
}

void TestKept::pruneRemovesOnlyOldItems()
{
    QString error;
    auto h = Harness::make({}, &error);
    QVERIFY2(h, qPrintable(error));
    const QDateTime now = h->clock.time;
    // More old items than one step removes, and some within their 30 days.
    for (int i = 0; i < TrashPrune::Batch + 50; ++i)
        QVERIFY(h->store->KeepDraft(u"old %1"_s.arg(i), now.addDays(-31)));
    for (int i = 0; i < 5; ++i)
        QVERIFY(h->store->KeepDraft(u"recent %1"_s.arg(i), now.addDays(-29)));
    TrashPrune prune(*h->store, h->clock);
    prune.start();
    QTRY_VERIFY_WITH_TIMEOUT(!prune.running(), 20000);
    const auto left = Trash(*h);
    QCOMPARE(left.size(), 5u);
    for (const TrashItem &item : left)
        QVERIFY(item.title.startsWith(u"recent"));
}

void TestKept::rebuildPutBack_data()
{
    QTest::addColumn<int>("extra"); // notes beside the three
    QTest::addColumn<bool>("cancel"); // 取消 at the first slice of the clearing
    QTest::newRow("done") << 0 << false;
    QTest::newRow("cancelled while clearing") << 30000 << true;
}

// The rebuild moves the notes to the trash a slice at a time; 放回 brings exactly those back, as
// they were (key, pin, tag, text, versions), after moving the notes it imported to the trash. An
// item that was in the trash before stays there. Cancelled halfway, every note is either still
// in the store or in the trash, never both or neither.
void TestKept::rebuildPutBack()
{
    QFETCH(int, extra);
    QFETCH(bool, cancel);
    QString error;
    auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    std::vector<NewRow> rows;
    for (int i = 0; i < extra; ++i)
        rows.push_back({ {},
                         QDateTime(QDate(2001, 1, 1), QTime(0, 0)).addSecs(i),
                         {},
                         u"extra %1\r\nline"_s.arg(i) });
    std::map<qint64, qint64> runs;
    for (std::span<const NewRow> left(rows); !left.empty();) {
        const auto keys = h->store->insertRows(left, 10000, runs);
        QVERIFY(keys);
        left = left.subspan(keys->size());
    }
    QVERIFY(
        ExecOn(*h->store,
               u"UPDATE allfiles SET f_istop = 1, f_tag = 't' WHERE f_filename = '%1'"_s.arg(K3)));
    QVERIFY(h->store->ReplaceNoteText(K1, u"Third\r\nnewer"_s, h->clock.now()));
    QVERIFY(h->store->InsertNote(u"gone.txt"_s, u"deleted before"_s));
    QVERIFY(h->store->DeleteNote(u"gone.txt"_s, h->clock.now()));
    const QString allRows = u"SELECT f_filename, f_title, f_more, f_istop, f_tag FROM allfiles "
                            "ORDER BY f_filename"_s;
    const QStringList before = RowsOn(*h->store, allRows);
    QCOMPARE(before.size(), 3 + extra);
    QVERIFY(h->lv->Refresh());

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A file under a key a note had: the note comes back under its own key all the same.
    for (const QString &name : { u"a.txt"_s, K2 }) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("from the folder");
    }

    ImportJob *job = h->session->startRebuild(folder.path());
    QVERIFY(job);
    std::optional<ImportReport> report;
    connect(job, &ImportJob::finished, this, [&](const ImportReport &r) { report = r; });
    qsizetype slices = 0;
    connect(job, &ImportJob::clearing, this, [&] {
        if (++slices == 1 && cancel)
            job->cancel();
    });
    QVERIFY(QTest::qWaitFor([&] { return report.has_value(); }, 60000));
    QCOMPARE(report->cancelled, cancel);
    QCOMPARE(report->clearCut, cancel);
    QVERIFY(!report->clearFailure);
    const QStringList during = RowsOn(*h->store, allRows);
    if (cancel) {
        QVERIFY2(report->cleared.size() > 0 && during.size() > 0, "cancelled too late to tell");
        QVERIFY(report->imported.empty());
        QCOMPARE(qsizetype(report->cleared.size()) + during.size(), before.size());
    } else {
        QVERIFY(slices >= 1);
        QCOMPARE(report->cleared.size(), size_t(3));
        QCOMPARE(h->storedKeys(), (QStringList { u"a.txt"_s, K2 }));
        QCOMPARE(h->storedText(K2), u"from the folder"_s);
    }
    QCOMPARE(Trash(*h).size(), report->cleared.size() + 1);

    std::optional<Result<>> back;
    QVERIFY(h->session->putBackRebuild(*report, [&](const Result<> &r) { back = r; }));
    // It moves the notes between events; the window could start no import meanwhile.
    QVERIFY(!back);
    QVERIFY(!h->session->startImport([](ImportSink &) {}));
    QVERIFY(QTest::qWaitFor([&] { return back.has_value(); }, 60000));
    QVERIFY2(*back, qPrintable(back->error().detail));
    QCOMPARE(RowsOn(*h->store, allRows), before);
    QCOMPARE(h->model().count(), 3 + extra);
    const auto versions = h->store->listVersions(K1);
    QVERIFY(versions);
    QCOMPARE(versions->size(), size_t(1));
    QStringList trashed;
    for (const TrashItem &item : Trash(*h))
        trashed << item.key;
    trashed.sort();
    QCOMPARE(trashed,
             cancel ? QStringList { u"gone.txt"_s }
                    : (QStringList { K2, u"a.txt"_s, u"gone.txt"_s }));
}

QTEST_GUILESS_MAIN(TestKept)
#include "tst_kept.moc"
