// The notes folder carried by the real carrier: two stores, two folders, two Syncthing
// instances on 127.0.0.1 (carriers.h), started and ended by the test. Run by syncthing.sh, which
// ends the whole process group with it.

#include "carriers.h"
#include "notesfolder/filenames.h"
#include "notesfolder/notefile.h"

#include <QTemporaryDir>

using namespace tavrin;
using namespace tavrin::carriers;

namespace {

const QString K1 = QStringLiteral("2026-12-25-08-00-01.txt");
const QString K2 = QStringLiteral("2026-12-25-08-00-02.txt");
const QString K3 = QStringLiteral("2026-12-25-08-00-03.txt");

class TestSyncthing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void writtenOnAShowsOnB();
    void everyKeyArrives();
    void editedOnBothKeepsBoth();
    void deletedOnAGoesToBsTrash();
    void folderAwayDeletesNothing();
    void conflictBecomesOneNote();
    void massDeleteRefusedWhole();
    void cleanupTestCase();

private:
    QTemporaryDir m_root;
    Pair m_pair;
    Side &m_a = m_pair.a;
    Side &m_b = m_pair.b;
};

void TestSyncthing::initTestCase()
{
    QVERIFY(m_root.isValid());
    // For a look at what the carriers left, after a failure.
    m_root.setAutoRemove(qEnvironmentVariableIsEmpty("TAVRIN_KEEP_TEST_DIR"));
    const QString made = m_pair.make(m_root.path());
    QVERIFY2(made.isEmpty(), qPrintable(made));

    // A has notes before it is turned on; B starts empty.
    QVERIFY(m_a.store->InsertNote(K1, QStringLiteral("第一\r\n在 A 上写的")));
    QVERIFY(m_a.store->InsertNote(K2, QStringLiteral("第二")));
    for (Side *s : { &m_a, &m_b }) {
        m_pair.startSync(*s, m_root.filePath(s->name + QStringLiteral("/records")));
        QVERIFY2(m_pair.startCarrier(*s), "syncthing serve did not start");
    }
}

void TestSyncthing::writtenOnAShowsOnB()
{
    const QString text = QStringLiteral("第一\r\n在 A 上写的");
    QTRY_VERIFY2_WITH_TIMEOUT(m_b.store->readNoteText(K1)->value_or(QString()) == text,
                              qPrintable(m_b.log()), WaitMs);
    // And one written while both run.
    QVERIFY(m_a.store->InsertNote(K3, QStringLiteral("第三")));
    QTRY_VERIFY2_WITH_TIMEOUT(m_b.store->readNoteText(K3)->value_or(QString())
                                  == QStringLiteral("第三"),
                              qPrintable(m_b.log()), WaitMs);
}

void TestSyncthing::everyKeyArrives()
{
    // Keys no file name can hold, and two that differ only in normalisation: each arrives under
    // its own key with its text, and an edit on B lands on the same note on A.
    const QStringList keys { QStringLiteral("很长的标题").repeated(24) + QStringLiteral(".txt"),
                             QStringLiteral("caf\u00e9.txt"), QStringLiteral("cafe\u0301.txt"),
                             QStringLiteral("re\u0301sume\u0301.txt"),
                             QString(226, u'y') + QStringLiteral(".txt") };
    for (qsizetype i = 0; i < keys.size(); ++i)
        QVERIFY(m_a.store->InsertNote(keys[i], QStringLiteral("名字 %1").arg(i)));
    auto holds = [&keys](const Side &s, const QString &text0) {
        const QMap<QString, QString> notes = s.notes();
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (notes.value(keys[i]) != (i == 0 ? text0 : QStringLiteral("名字 %1").arg(i)))
                return false;
        }
        return true;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(holds(m_b, QStringLiteral("名字 0")),
                              qPrintable(m_b.notes().keys().join(u'\n') + u'\n' + m_b.log()),
                              WaitMs);
    QVERIFY(m_b.store->UpdateNote(keys[0], QStringLiteral("B 改的")));
    QTRY_VERIFY2_WITH_TIMEOUT(holds(m_a, QStringLiteral("B 改的")),
                              qPrintable(m_a.notes().keys().join(u'\n') + u'\n' + m_a.log()),
                              WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_b.notes(), m_a.notes(), WaitMs);

    // Edited on both while apart: the carrier has room for its conflict copy's name, and both
    // texts reach both sides.
    const QString &key = keys.back();
    m_pair.stopCarrier(m_b);
    QVERIFY(m_a.store->UpdateNote(key, QStringLiteral("A 改的长名")));
    QTest::qWait(1500);
    QVERIFY(m_b.store->UpdateNote(key, QStringLiteral("B 改了的长名")));
    auto fileHolds = [&key](const Side &s, const QString &text) {
        const QString name = notesFolder::fileNameForKey(key);
        QFile f(s.folder + u'/' + name);
        return f.open(QIODevice::ReadOnly)
            && f.readAll() == notesFolder::fileBytesOf(name, key, text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(fileHolds(m_a, QStringLiteral("A 改的长名")), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(fileHolds(m_b, QStringLiteral("B 改了的长名")), WaitMs);
    QVERIFY(m_pair.startCarrier(m_b));
    for (const Side *s : { &m_a, &m_b }) {
        QTRY_VERIFY2_WITH_TIMEOUT(
            s->texts().contains(QStringLiteral("A 改的长名"))
                && s->texts().contains(QStringLiteral("B 改了的长名")),
            qPrintable(s->texts().join(QStringLiteral(" | ")) + u'\n' + s->log()), WaitMs);
    }
}

void TestSyncthing::editedOnBothKeepsBoth()
{
    // Apart: B's carrier is down while both change the same note.
    m_pair.stopCarrier(m_b);
    // A second apart and of different lengths, as on two machines: the carrier takes a file of
    // the same size and time as one it has, and two writes in one clock tick have the same time.
    const QString onA = QStringLiteral("A 改的");
    const QString onB = QStringLiteral("B 改了的");
    QVERIFY(m_a.store->UpdateNote(K1, onA));
    QTest::qWait(1500);
    QVERIFY(m_b.store->UpdateNote(K1, onB));
    auto fileHolds = [](const Side &s, const QString &text) {
        QFile f(s.folder + u'/' + K1);
        return f.open(QIODevice::ReadOnly) && f.readAll() == text.toUtf8();
    };
    QTRY_VERIFY_WITH_TIMEOUT(fileHolds(m_a, onA), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(fileHolds(m_b, onB), WaitMs);
    // They meet: both texts end up on both sides.
    QVERIFY(m_pair.startCarrier(m_b));
    for (const Side *s : { &m_a, &m_b }) {
        QTRY_VERIFY2_WITH_TIMEOUT(
            s->texts().contains(onA) && s->texts().contains(onB),
            qPrintable(s->texts().join(QStringLiteral(" | ")) + u'\n' + s->log()), WaitMs);
    }
}

void TestSyncthing::deletedOnAGoesToBsTrash()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_b.store->readNoteText(K2)->has_value(), WaitMs);
    QVERIFY(m_a.store->DeleteNote(K2));
    QTRY_VERIFY2_WITH_TIMEOUT(!m_b.store->readNoteText(K2)->has_value(), qPrintable(m_b.log()),
                              WaitMs);
    const Result<std::vector<TrashItem>> trash = m_b.store->listTrash();
    QVERIFY(trash);
    QVERIFY(std::any_of(trash->begin(), trash->end(),
                        [](const TrashItem &t) { return t.key == K2 && !t.draft; }));
}

void TestSyncthing::folderAwayDeletesNothing()
{
    // In step first, so that what follows starts from the same notes on both sides.
    QTRY_COMPARE_WITH_TIMEOUT(m_b.texts(), m_a.texts(), WaitMs);
    const QStringList before = m_a.texts();
    const qsizetype filesOnB = m_b.fileCount();
    QVERIFY(filesOnB >= before.size());

    // As an unmounted drive: the folder is renamed away. Once the program and A's carrier have
    // both seen it gone, and B's carrier has nothing left to do, nothing is lost anywhere.
    const QString away = m_a.folder + QStringLiteral(".away");
    QVERIFY(QDir().rename(m_a.folder, away));
    QTRY_VERIFY_WITH_TIMEOUT(m_a.missing, WaitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(m_pair.folderState(m_a) == QStringLiteral("error"),
                              qPrintable(m_pair.folderState(m_a)), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_pair.folderState(m_b) == QStringLiteral("idle"), WaitMs);
    QCOMPARE(m_a.texts(), before);
    QCOMPARE(m_b.texts(), before);
    QCOMPARE(m_b.fileCount(), filesOnB);

    // Back again: the program and both carriers in step again, and still nothing lost.
    QVERIFY(QDir().rename(away, m_a.folder));
    QTRY_VERIFY_WITH_TIMEOUT(!m_a.missing, WaitMs);
    // The carrier looks at a missing folder again only now and then: asked to scan, it does now.
    // (It may still answer that the folder is in error: what counts is the state after.)
    m_pair.scan(m_a);
    auto said = [this] { return QJsonDocument(m_pair.status(m_a)).toJson(); };
    QTRY_VERIFY2_WITH_TIMEOUT(m_pair.carried(m_a, m_b) && m_pair.carried(m_b, m_a),
                              said().constData(), WaitMs);
    QCOMPARE(m_a.texts(), before);
    QCOMPARE(m_b.texts(), before);
    QCOMPARE(m_b.fileCount(), filesOnB);
}

void TestSyncthing::conflictBecomesOneNote()
{
    // One note edited on both while apart, B's clock an hour behind: the carrier keeps A's text
    // (the newer file) under the note's name and B's in a conflict copy. After the sync both
    // stores hold exactly the same notes, each text once, and B says its own text moved.
    QVERIFY2(m_pair.waitQuiet(WaitMs), qPrintable(m_pair.restless));
    QCOMPARE(m_b.notes(), m_a.notes());
    const qsizetype before = m_a.notes().size();
    m_b.clock = OffsetClock(-3600);
    QVERIFY(m_pair.apart(m_a, m_b));
    QTRY_VERIFY_WITH_TIMEOUT(!m_pair.connected(m_a, m_b), WaitMs);
    const size_t keptOnA = m_a.kept.size();
    const size_t keptOnB = m_b.kept.size();
    const QString onA = QStringLiteral("A 离线改的");
    const QString onB = QStringLiteral("B 离线改的，晚一秒");
    QVERIFY(m_a.store->ReplaceNoteText(K3, onA, m_a.clock.now()));
    QTest::qWait(1100); // B's edit a second later in fact, an hour earlier by its clock
    QVERIFY(m_b.store->ReplaceNoteText(K3, onB, m_b.clock.now()));
    auto fileHolds
        = [](const Side &s, const QString &text) { return s.files().value(K3) == text.toUtf8(); };
    QTRY_VERIFY_WITH_TIMEOUT(fileHolds(m_a, onA), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(fileHolds(m_b, onB), WaitMs);
    {
        QFile f(m_b.folder + u'/' + K3);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(m_b.clock.now(), QFileDevice::FileModificationTime));
    }
    QVERIFY(m_pair.together(m_a, m_b));
    QVERIFY2(m_pair.waitQuiet(WaitMs), qPrintable(m_pair.restless));
    const QMap<QString, QString> notes = m_a.notes();
    QCOMPARE(m_b.notes(), notes);
    QCOMPARE(notes.size(), before + 1);
    QCOMPARE(notes.value(K3), onA);
    QCOMPARE(notes.values().count(onB), 1);
    QCOMPARE(m_b.files(), m_a.files());
    // B is told once, in the words that its own text moved; A, which may have taken B's new
    // note as a file before it saw the copy, at most that both were kept.
    QCOMPARE(m_b.kept.size(), keptOnB + 1);
    QVERIFY(m_b.kept.back().ownMoved);
    QCOMPARE(notes.value(m_b.kept.back().newKey), onB);
    QVERIFY(m_a.kept.size() <= keptOnA + 1);
    if (m_a.kept.size() > keptOnA)
        QVERIFY(!m_a.kept.back().ownMoved);
    m_b.clock = OffsetClock(0);
}

void TestSyncthing::massDeleteRefusedWhole()
{
    // Every note file removed on B: the deletes reach A at the carrier's pace, one after
    // another. A refuses them whole, as B does, and no note is lost or goes to a trash; the way
    // out, the files written back, puts both folders in step again.
    for (int i = 0; i < 200; ++i)
        QVERIFY(m_a.store->InsertNote(QStringLiteral("2026-12-26-10-%1-%2.txt")
                                          .arg(i / 60, 2, 10, QLatin1Char('0'))
                                          .arg(i % 60, 2, 10, QLatin1Char('0')),
                                      QStringLiteral("第 %1 条").arg(i)));
    QVERIFY2(m_pair.waitQuiet(WaitMs), qPrintable(m_pair.restless));
    const QMap<QString, QString> before = m_a.notes();
    QCOMPARE(m_b.notes(), before);
    const qsizetype files = m_b.fileCount();
    QCOMPARE(files, before.size());
    const size_t trashA = m_a.store->listTrash()->size();
    const size_t trashB = m_b.store->listTrash()->size();

    const qint64 restoredBefore = m_a.restored + m_b.restored;
    for (const QString &n : QDir(m_b.folder).entryList(QDir::Files))
        QVERIFY(QFile::remove(m_b.folder + u'/' + n));
    QTRY_COMPARE_WITH_TIMEOUT(m_a.fileCount(), 0, WaitMs);
    // Deletes taken a little before count with the burst (a folder emptied a batch at a time):
    // the notes they took come back too, from the trash.
    QMap<QString, QString> back = before;
    for (Side *s : { &m_a, &m_b }) {
        QTRY_VERIFY2_WITH_TIMEOUT(s->last.heldDeletes >= files && s->last.settleInMs < 0,
                                  qPrintable(s->name), WaitMs);
        const QMap<QString, QString> now = s->notes();
        for (const auto &[key, text] : now.asKeyValueRange()) {
            if (!before.contains(key))
                back.insert(key, text);
        }
        QVERIFY2(NotesDiffer(before, now).startsWith(QStringLiteral("only in the second"))
                     || NotesDiffer(before, now).isEmpty(),
                 qPrintable(s->name + u'\n' + NotesDiffer(before, now)));
    }
    const qint64 restored = m_a.restored + m_b.restored - restoredBefore;
    QVERIFY(back.size() - before.size() <= restored);
    QCOMPARE(qint64(m_a.store->listTrash()->size() + m_b.store->listTrash()->size()),
             qint64(trashA + trashB) - (back.size() - before.size()));

    m_a.sync->resolveHeld(true);
    m_b.sync->resolveHeld(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_a.fileCount(), back.size(), WaitMs);
    QVERIFY2(m_pair.waitQuiet(WaitMs), qPrintable(m_pair.restless));
    for (Side *s : { &m_a, &m_b }) {
        const QString differ = NotesDiffer(s->notes(), back);
        QVERIFY2(differ.isEmpty(), qPrintable(s->name + u'\n' + differ));
        QCOMPARE(s->fileCount(), back.size());
        QCOMPARE(s->last.heldDeletes, 0);
    }
    QCOMPARE(m_b.files(), m_a.files());
}

void TestSyncthing::cleanupTestCase()
{
    m_pair.end();
}

} // namespace

QTEST_GUILESS_MAIN(TestSyncthing)
#include "tst_syncthing.moc"
