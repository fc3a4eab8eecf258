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

void TestSyncthing::cleanupTestCase()
{
    m_pair.end();
}

} // namespace

QTEST_GUILESS_MAIN(TestSyncthing)
#include "tst_syncthing.moc"
