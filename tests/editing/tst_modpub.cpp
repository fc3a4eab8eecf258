// The editing state: saving, the caption and the new/save/delete commands, over a real store.

#include "harness.h"
#include "listreaddenied.h"
#include "storelock.h"

#include <QTest>

using namespace tavrin;
using namespace tavrin::test;
using namespace Qt::StringLiterals;

namespace {

QString CaptionOf(const QString &key, const QString &title, bool dirty = false)
{
    return QStringLiteral("当前文档 - ") + key + QStringLiteral(" : ") + title
        + (dirty ? QStringLiteral("*") : QString());
}

} // namespace

class TestModPub : public QObject
{
    Q_OBJECT
private slots:
    void stateTable_data();
    void stateTable();
    void caption_data();
    void caption();
    void savedNoteShowsItsStoredTitle();
    void typingReadsNoText();
    void refusedSaveLosesNothing_data();
    void refusedSaveLosesNothing();
    void failedReloadAfterStoring_data();
    void failedReloadAfterStoring();
    void refusedDeleteChangesNothing();
    void noteDeletedBehindOurBackIsStoredAgain();
};

void TestModPub::stateTable_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("curFile");
    QTest::addColumn<bool>("isDirty");
    QTest::addColumn<QString>("editorText");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("storedKeys");
    QTest::addColumn<QString>("checkKey");
    QTest::addColumn<QString>("checkText");
    QTest::addColumn<int>("questions");
    QTest::addColumn<int>("reloads");

    const QStringList three { K1, K2, K3 };
    const QStringList four { KN, K1, K2, K3 };
    const auto none = QStringLiteral("<none>");

    QTest::newRow("start") << ""
                           << "" << false << ""
                           << "" << three << K2 << T2 << 0 << 0;
    QTest::newRow("typing marks the note changed")
        << "type:x"
        << "" << true << "x" << CaptionOf({}, {}, true) << three << K2 << T2 << 0 << 0;
    QTest::newRow("SaveCurrentNote inserts under a clock key and keeps the flag")
        << "type:hello save" << KN << true << "hello" << CaptionOf({}, {}, true) << four << KN
        << "hello" << 0 << 1;
    QTest::newRow("Ctrl+S inserts once, then updates the same note")
        << "type:hello ctrlS type:2 ctrlS" << KN << false << "hello2" << CaptionOf(KN, u"hello2"_s)
        << four << KN << "hello2" << 0 << 2;
    QTest::newRow("two new notes in one second get distinct keys")
        << "type:a ctrlS new type:b ctrlS"
        << "2024-03-05-10-00-01.txt" << false << "b"
        << CaptionOf(u"2024-03-05-10-00-01.txt"_s, u"b"_s)
        << QStringList { u"2024-03-05-10-00-01.txt"_s, KN, K1, K2, K3 } << KN << "a" << 0 << 2;
    QTest::newRow("Ctrl+S updates the loaded note")
        << "click:2 type:! ctrlS" << K2 << false << T2 + u'!' << CaptionOf(K2, u"Second"_s) << three
        << K2 << T2 + u'!' << 0 << 1;
    QTest::newRow("save command is Ctrl+S")
        << "click:2 type:! saveCmd" << K2 << false << T2 + u'!' << CaptionOf(K2, u"Second"_s)
        << three << K2 << T2 + u'!' << 0 << 1;
    QTest::newRow("Ctrl+S on unchanged text stores nothing and reloads nothing")
        << "click:2 ctrlS" << K2 << false << T2 << CaptionOf(K2, u"Second"_s) << three << K2 << T2
        << 0 << 0;
    QTest::newRow("Ctrl+S on an empty editor stores nothing and leaves no mark")
        << "type:x erase ctrlS"
        << "" << false << "" << CaptionOf({}, {}) << three << K2 << T2 << 0 << 0;
    QTest::newRow("Ctrl+S on an erased stored note keeps its stored text")
        << "click:2 erase ctrlS" << K2 << false << "" << CaptionOf(K2, u"Second"_s) << three << K2
        << T2 << 0 << 0;
    QTest::newRow("other key codes do nothing")
        << "click:2 type:! key:115 key:13 key:0" << K2 << true << T2 + u'!'
        << CaptionOf(K2, u"Second"_s, true) << three << K2 << T2 << 0 << 0;
    QTest::newRow("a click stores the new note, then loads the clicked one")
        << "type:hello click:3" << K3 << false << T3 << CaptionOf(K3, u"First"_s) << four << KN
        << "hello" << 0 << 1;
    QTest::newRow("new drops changes without asking")
        << "click:2 type:! new"
        << "" << true << "" << CaptionOf({}, u"Second"_s, true) << three << K2 << T2 << 0 << 0;
    QTest::newRow("delete confirmed removes the note, the caption keeps its title")
        << "click:2 type:! delYes"
        << "" << true << "" << CaptionOf({}, u"Second"_s, true) << QStringList { K1, K3 } << K2
        << none << 1 << 1;
    QTest::newRow("delete refused changes nothing")
        << "click:2 type:! delNo" << K2 << true << T2 + u'!' << CaptionOf(K2, u"Second"_s, true)
        << three << K2 << T2 << 1 << 0;
    QTest::newRow("delete with no stored note asks nothing")
        << "type:x delYes"
        << "" << true << "x" << CaptionOf({}, {}, true) << three << K2 << T2 << 0 << 0;
    QTest::newRow("closing with a change stores it")
        << "click:2 type:! close" << K2 << true << T2 + u'!' << CaptionOf(K2, u"Second"_s, true)
        << three << K2 << T2 + u'!' << 0 << 1;
    QTest::newRow("closing with a new note inserts it")
        << "type:hello close" << KN << true << "hello" << CaptionOf({}, {}, true) << four << KN
        << "hello" << 0 << 1;
    QTest::newRow("closing without a change writes nothing")
        << "click:2 close" << K2 << false << T2 << CaptionOf(K2, u"Second"_s) << three << K2 << T2
        << 0 << 0;
    QTest::newRow("closing with an erased stored note writes nothing")
        << "click:2 erase close" << K2 << true << "" << CaptionOf(K2, u"Second"_s, true) << three
        << K2 << T2 << 0 << 0;
}

void TestModPub::stateTable()
{
    QFETCH(QString, steps);
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->run(steps);

    QTEST(h->pub->curFile(), "curFile");
    QTEST(h->pub->isDirty(), "isDirty");
    QTEST(h->editor.peek(), "editorText");
    QTEST(h->caption.caption, "caption");
    QTEST(h->storedKeys(), "storedKeys");
    QFETCH(QString, checkKey);
    QTEST(h->storedText(checkKey), "checkText");
    QTEST(int(h->dialogs.questions.size()), "questions");
    QTEST(int(h->resets->size()), "reloads");
    for (const Dialogs::Question question : std::as_const(h->dialogs.questions))
        QCOMPARE(question, Dialogs::Question::DeleteNote);
    QVERIFY2(h->dialogs.messages.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
}

void TestModPub::caption_data()
{
    QTest::addColumn<QString>("curFile");
    QTest::addColumn<QString>("curTitle");
    QTest::addColumn<bool>("isDirty");
    QTest::addColumn<QString>("caption");

    QTest::newRow("changed") << "2009-06-21-12-46-24.txt"
                             << "abc" << true << "当前文档 - 2009-06-21-12-46-24.txt : abc*";
    QTest::newRow("unchanged") << "2009-06-21-12-46-24.txt"
                               << "abc" << false << "当前文档 - 2009-06-21-12-46-24.txt : abc";
    QTest::newRow("empty key: two blanks") << ""
                                           << "" << false << "当前文档 -  : ";
    QTest::newRow("empty key, changed") << ""
                                        << "abc" << true << "当前文档 -  : abc*";
    QTest::newRow("star in the title suppresses the mark")
        << "k.txt"
        << "a*b" << true << "当前文档 - k.txt : a*b";
    QTest::newRow("star in the key suppresses the mark")
        << "a*.txt"
        << "abc" << true << "当前文档 - a*.txt : abc";
}

void TestModPub::caption()
{
    QFETCH(QString, curFile);
    QFETCH(QString, curTitle);
    QFETCH(bool, isDirty);
    QString error;
    const auto h = Harness::make({}, &error);
    QVERIFY2(h, qPrintable(error));

    h->pub->noteLoaded({ curFile, 0, {} });
    h->lv->setCurTitle(curTitle);
    if (isDirty)
        h->pub->OnChange();
    h->pub->UpdateCaption();
    QTEST(h->caption.caption, "caption");
    // Rebuilt from scratch: a second call adds no second mark.
    h->pub->UpdateCaption();
    QTEST(h->caption.caption, "caption");
}

void TestModPub::savedNoteShowsItsStoredTitle()
{
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->click(2);
    QCOMPARE(h->boldRows(), QList<int> { 2 });

    h->editor.setText(QStringLiteral("it's fine\r\nmore"));
    h->ctrlS();
    QCOMPARE(h->storedText(K2), QStringLiteral("it's fine\r\nmore"));
    QCOMPARE(h->lv->curTitle(), QStringLiteral("it's fine"));
    QCOMPARE(h->model().title(2), QStringLiteral("it's fine"));
    QCOMPARE(h->caption.caption, CaptionOf(K2, u"it's fine"_s));
    // Reloaded: nothing marked, though the editor still holds the note.
    QCOMPARE(h->lv->curidx(), 0);
    QVERIFY(h->boldRows().isEmpty());
    QCOMPARE(h->pub->curFile(), K2);
}

// Every keystroke runs the Change handler; in a long note it must not copy the text. Only the
// first change of a loaded note does, for the recovery journal's start.
void TestModPub::typingReadsNoText()
{
    QString error;
    const auto h = Harness::make({ { K1, QString(1 << 20, u'x') } }, &error);
    QVERIFY2(h, qPrintable(error));
    h->click(1);
    h->editor.wholeTextReads = 0;
    h->type(u"y"_s);
    QCOMPARE(h->editor.wholeTextReads, 1);
    h->editor.wholeTextReads = 0;
    h->editor.rangeCharsRead = 0;
    for (int i = 0; i < 19; ++i)
        h->type(u"y"_s);
    QCOMPARE(h->editor.wholeTextReads, 0);
    QCOMPARE(h->editor.rangeCharsRead, 0);
    QVERIFY(h->pub->isDirty());
    QVERIFY(h->caption.caption.endsWith(u'*'));
}

void TestModPub::refusedSaveLosesNothing_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("storedNote");
    QTest::addColumn<QString>("via");

    QTest::newRow("new note, store locked, Ctrl+S") << "lock" << false << "ctrlS";
    QTest::newRow("new note, trigger, click") << "trigger" << false << "click";
    QTest::newRow("new note, store locked, close") << "lock" << false << "close";
    QTest::newRow("new note, trigger, save command") << "trigger" << false << "saveCmd";
    QTest::newRow("stored note, trigger, save command") << "trigger" << true << "saveCmd";
    QTest::newRow("stored note, store locked, click") << "lock" << true << "click";
    QTest::newRow("stored note, trigger, close") << "trigger" << true << "close";
    QTest::newRow("stored note, store locked, Ctrl+S") << "lock" << true << "ctrlS";
    // Ctrl+N drops the text only once the trash holds it, as another program's backup may hold
    // the store for seconds.
    QTest::newRow("new note, store locked, Ctrl+N") << "lock" << false << "new";
    QTest::newRow("stored note, store locked, Ctrl+N") << "lock" << true << "new";
}

// The store refuses for real: another connection holds the write lock past the busy wait, or a
// trigger aborts the statement.
void TestModPub::refusedSaveLosesNothing()
{
    QFETCH(QString, refusal);
    QFETCH(bool, storedNote);
    QFETCH(QString, via);
    QString error;
    NoteStore::OpenOptions fast;
    fast.busyTimeoutMs = 50;
    const auto h = Harness::make(ThreeNotes(), &error, fast);
    QVERIFY2(h, qPrintable(error));

    if (storedNote)
        h->click(2);
    h->type(QStringLiteral("\r\nunsaved work"));
    const UnsavedWork work(*h);
    const QList<int> bold = h->boldRows();
    const int curidx = h->lv->curidx();
    const QString curTitle = h->lv->curTitle();
    const qsizetype reloads = h->resets->size();

    std::unique_ptr<StoreLock> lock;
    QString engineSays;
    if (refusal == u"lock") {
        lock = std::make_unique<StoreLock>(h->temp.path(), QStringLiteral("IMMEDIATE"));
        QVERIFY2(lock->held, qPrintable(lock->error));
        engineSays = QStringLiteral("database is locked");
    } else {
        for (const auto *op : { "INSERT", "UPDATE" }) {
            QVERIFY2(h->temp.exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON allfiles "
                                                 "BEGIN SELECT RAISE(ABORT, 'refused by test'); "
                                                 "END")
                                      .arg(QLatin1String(op))),
                     qPrintable(h->temp.lastError));
        }
        engineSays = QStringLiteral("refused by test");
    }

    const bool saved = h->saveBy(via);
    if (via == u"close")
        QVERIFY(!saved);
    work.verifyKept(*h, engineSays);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(h->boldRows(), bold);
    QCOMPARE(h->lv->curidx(), curidx);
    QCOMPARE(h->lv->curTitle(), curTitle);
    QCOMPARE(h->resets->size(), reloads);

    // The store itself is as it was.
    if (lock)
        lock->release();
    else
        QVERIFY2(h->temp.exec(QStringLiteral("DROP TRIGGER refuse_INSERT")) //
                     && h->temp.exec(QStringLiteral("DROP TRIGGER refuse_UPDATE")),
                 qPrintable(h->temp.lastError));
    QCOMPARE(h->storedKeys(), (QStringList { K1, K2, K3 }));
    QCOMPARE(h->storedText(K2), T2);

    if (via == u"new") {
        // Once the store is free, the next Ctrl+N keeps the text in the trash and clears.
        QVERIFY(h->store->listTrash()->empty());
        h->pub->NewCommand();
        QCOMPARE(h->dialogs.messages.size(), 1);
        const auto trash = h->store->listTrash();
        QVERIFY(trash && trash->size() == 1);
        QCOMPARE(h->store->trashText(trash->front().id)->value_or(QString()), work.text);
        QCOMPARE(h->editor.peek(), QString());
        QCOMPARE(h->pub->curFile(), QString());
        return;
    }

    // The next save the store accepts stores the text.
    QVERIFY(h->saveBy(via));
    QCOMPARE(h->dialogs.messages.size(), 1);
    const QString key = storedNote ? K2 : KN;
    QCOMPARE(h->storedText(key), work.text);
    QCOMPARE(h->storedKeys().size(), storedNote ? 3 : 4);
    if (via == u"click") {
        QCOMPARE(h->pub->curFile(), K3);
        QCOMPARE(h->editor.peek(), T3);
        QVERIFY(!h->pub->isDirty());
    } else {
        QCOMPARE(h->pub->curFile(), key);
        QCOMPARE(h->pub->isDirty(), via == u"close");
    }
}

void TestModPub::failedReloadAfterStoring_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("curFile");
    QTest::addColumn<QString>("checkKey");
    QTest::addColumn<QString>("checkText");

    QTest::newRow("insert") << "type:hello"
                            << "ctrlS" << KN << KN << "hello";
    QTest::newRow("update") << "click:2 type:!"
                            << "ctrlS" << K2 << K2 << T2 + u'!';
    QTest::newRow("delete") << "click:2"
                            << "delYes"
                            << "" << K2 << "<none>";
}

// The statement stored the note, then the list's full read (another program wrote meanwhile) is
// refused: the user hears why, the old rows stay, and the note counts as saved.
void TestModPub::failedReloadAfterStoring()
{
    QFETCH(QString, steps);
    QFETCH(QString, action);
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->run(steps);
    const QStringList listed = h->listedKeys();

    // Another program's write, so that the list must read every row again.
    QVERIFY2(h->temp.exec(QStringLiteral("UPDATE allfiles SET f_tag = 'other'")),
             qPrintable(h->temp.lastError));
    ListReadDenied deny(*h->store);
    QVERIFY(deny.active());
    h->run(action);

    QCOMPARE(h->dialogs.messages.size(), 1);
    QVERIFY2(h->dialogs.messages.first().contains(u"f_istop"),
             qPrintable(h->dialogs.messages.first()));
    QCOMPARE(h->listedKeys(), listed);
    QTEST(h->pub->curFile(), "curFile");
    if (action == u"ctrlS")
        QVERIFY(!h->pub->isDirty());
    QFETCH(QString, checkKey);
    QTEST(h->storedText(checkKey), "checkText");

    deny.lift();
    QVERIFY(h->lv->Refresh());
    QCOMPARE(h->listedKeys(), h->storedKeys());
}

void TestModPub::refusedDeleteChangesNothing()
{
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->run(QStringLiteral("click:2 type:!"));
    QVERIFY2(h->temp.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON allfiles BEGIN "
                                         "SELECT RAISE(ABORT, 'refused by test'); END")),
             qPrintable(h->temp.lastError));

    h->run(QStringLiteral("delYes"));
    QCOMPARE(h->dialogs.messages.size(), 1);
    QVERIFY2(h->dialogs.messages.first().contains(u"refused by test"),
             qPrintable(h->dialogs.messages.first()));
    QCOMPARE(h->pub->curFile(), K2);
    QCOMPARE(h->editor.peek(), T2 + u'!');
    QVERIFY(h->pub->isDirty());
    QCOMPARE(h->lv->curidx(), 2);
    QCOMPARE(h->listedKeys(), (QStringList { K1, K2, K3 }));
    QCOMPARE(h->storedText(K2), T2);
}

void TestModPub::noteDeletedBehindOurBackIsStoredAgain()
{
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->run(QStringLiteral("click:2 type:!"));
    // Another program removes the note while it is open here.
    QVERIFY2(h->temp.exec(QStringLiteral("DELETE FROM allfiles WHERE f_filename = '%1'").arg(K2)),
             qPrintable(h->temp.lastError));

    h->run(QStringLiteral("ctrlS"));
    QVERIFY(h->dialogs.messages.isEmpty());
    QCOMPARE(h->storedText(K2), T2 + u'!');
    QCOMPARE(h->storedKeys(), (QStringList { K1, K2, K3 }));
    QCOMPARE(h->pub->curFile(), K2);
    QVERIFY(!h->pub->isDirty());

    // Saving it again updates the row it is now in; no second row appears.
    h->run(QStringLiteral("type:? ctrlS"));
    QCOMPARE(h->storedText(K2), T2 + u"!?"_s);
    QCOMPARE(h->storedKeys(), (QStringList { K1, K2, K3 }));
}

QTEST_GUILESS_MAIN(TestModPub)
#include "tst_modpub.moc"
