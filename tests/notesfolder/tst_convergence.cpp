// Two computers that keep changing the same notes end with the same notes and lose no text: two
// stores, each in step with its notes folder through the program's FolderSync, the folders
// carried by two real Syncthing instances (carriers.h). A seeded random mix of creates, edits,
// deletes and restores from the trash runs on both sides in rounds: some while both carriers talk,
// some while they are apart (both sides editing the same notes), some with one side's folder
// renamed away and back; B's clock is an hour behind throughout. After each round, once all is at
// rest, both stores must hold the same notes, both folders the same files, each folder its own
// store's notes, and every text either side ever stored must be in a store, a trash or a history.
//
// TAVRIN_CONVERGE_OPS (default 30) sets how many operations, TAVRIN_CONVERGE_SEED (default 1)
// the seed. Run by syncthing.sh, which ends the whole process group with it.

#include "carriers.h"
#include "notesfolder/filenames.h"
#include "notesfolder/notefile.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <random>

using namespace tavrin;
using namespace tavrin::carriers;

namespace {

constexpr int QuietMs = 60000;

enum class Round { Together, Apart, FolderAway };

class TestConvergence : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void converges();
    void cleanupTestCase();

private:
    // One operation on side's store: whether one was made.
    bool act(Side &side, bool mayDelete);
    bool create(Side &side);
    bool edit(Side &side, const QString &key);
    bool remove(Side &side);
    bool restore(Side &side);
    // A text no one stored before.
    QString freshText(const Side &side);
    QString freshKey(const Side &side, const Side *alsoFree);
    QString randomKey(const Side &side);
    // The files B's program wrote since, given the time B's clock says (an hour behind).
    void setBsClockOnFiles(const QDateTime &since);
    // Every note of side's store has its file, holding its text.
    static bool inStep(const Side &side);
    // What is wrong now; counted into m_lost and m_diverged.
    QStringList check();

    QTemporaryDir m_root;
    Pair m_pair;
    Side &m_a = m_pair.a;
    Side &m_b = m_pair.b;
    std::mt19937 m_rng;
    qsizetype m_ops = 0;
    QSet<QString> m_lost; // texts found in neither store, trash nor history
    qsizetype m_diverged = 0;
    QSet<QString> m_stored; // every text the sides stored
    qint64 m_serial = 0;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
};

void TestConvergence::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_root.setAutoRemove(qEnvironmentVariableIsEmpty("TAVRIN_KEEP_TEST_DIR"));
    const QString made = m_pair.make(m_root.path());
    QVERIFY2(made.isEmpty(), qPrintable(made));
    m_b.clock = OffsetClock(-3600);
    bool ok = false;
    const uint seed = qEnvironmentVariableIntValue("TAVRIN_CONVERGE_SEED", &ok);
    m_rng.seed(ok ? seed : 1);
    // Notes on both sides before they first meet, so that deletes stay a few among many.
    for (Side *s : { &m_a, &m_b }) {
        for (int i = 0; i < 15; ++i)
            QVERIFY(create(*s));
    }
    m_ops = 0;
    for (Side *s : { &m_a, &m_b }) {
        m_pair.startSync(*s, m_root.filePath(s->name + QStringLiteral("/records")));
        QVERIFY2(m_pair.startCarrier(*s), "syncthing serve did not start");
    }
    QVERIFY2(m_pair.waitQuiet(QuietMs), qPrintable(m_pair.restless));
    const QStringList wrong = check();
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
}

QString TestConvergence::freshText(const Side &side)
{
    static const QStringList words
        = { QStringLiteral("会议"),   QStringLiteral("买菜"), QStringLiteral("note"),
            QStringLiteral("第二行"), QStringLiteral("café"), QStringLiteral("  缩进") };
    QString text = QStringLiteral("%1 的第 %2 条").arg(side.name).arg(++m_serial);
    const int lines = pick(4);
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("\r\n") + words[pick(int(words.size()))];
    m_stored.insert(text);
    return text;
}

QString TestConvergence::randomKey(const Side &side)
{
    // A small space of clock keys, so that both sides now and then make the same one.
    return side.clock.now().date().toString(QStringLiteral("yyyy-MM-dd"))
        + QStringLiteral("-09-%1-%2.txt")
              .arg(pick(60), 2, 10, QLatin1Char('0'))
              .arg(pick(60), 2, 10, QLatin1Char('0'));
}

QString TestConvergence::freshKey(const Side &side, const Side *alsoFree)
{
    for (;;) {
        const QString key = randomKey(side);
        auto taken = [&key](const Side &s) {
            const Result<bool> there = s.store->keyExists(key);
            return !there || *there;
        };
        if (!taken(side) && (!alsoFree || !taken(*alsoFree)))
            return key;
    }
}

bool TestConvergence::create(Side &side)
{
    ++m_ops;
    return bool(side.store->InsertNote(freshKey(side, nullptr), freshText(side)));
}

bool TestConvergence::edit(Side &side, const QString &key)
{
    ++m_ops;
    return bool(side.store->ReplaceNoteText(key, freshText(side), side.clock.now()));
}

bool TestConvergence::remove(Side &side)
{
    const QStringList keys = side.notes().keys();
    if (keys.size() < 20)
        return create(side);
    ++m_ops;
    return bool(side.store->DeleteNote(keys[pick(int(keys.size()))], side.clock.now()));
}

bool TestConvergence::restore(Side &side)
{
    const Result<std::vector<TrashItem>> trash = side.store->listTrash();
    if (!trash || trash->empty())
        return create(side);
    const TrashItem &item = (*trash)[size_t(pick(int(trash->size())))];
    ++m_ops;
    return bool(side.store->RestoreFromTrash(item.id, side.clock.now()));
}

bool TestConvergence::act(Side &side, bool mayDelete)
{
    const int what = pick(10);
    if (what < 3)
        return create(side);
    if (what < 7) {
        const QStringList keys = side.notes().keys();
        return keys.isEmpty() ? create(side) : edit(side, keys[pick(int(keys.size()))]);
    }
    if (what < 9)
        return mayDelete ? remove(side) : create(side);
    return restore(side);
}

void TestConvergence::setBsClockOnFiles(const QDateTime &since)
{
    for (const QString &n : QDir(m_b.folder).entryList(QDir::Files)) {
        QFile f(m_b.folder + u'/' + n);
        const QDateTime at = QFileInfo(f).lastModified();
        if (at >= since && f.open(QIODevice::ReadWrite))
            f.setFileTime(at.addSecs(m_b.clock.offsetSecs()), QFileDevice::FileModificationTime);
    }
}

bool TestConvergence::inStep(const Side &side)
{
    const QMap<QString, QByteArray> files = side.files();
    const QMap<QString, QString> notes = side.notes();
    for (const auto &[key, text] : notes.asKeyValueRange()) {
        const QString name = notesFolder::fileNameForKey(key);
        if (files.value(name) != notesFolder::fileBytesOf(name, key, text))
            return false;
    }
    return true;
}

QStringList TestConvergence::check()
{
    QStringList wrong;
    const QMap<QString, QString> notesA = m_a.notes();
    const QMap<QString, QString> notesB = m_b.notes();
    const QMap<QString, QByteArray> filesA = m_a.files();
    const QMap<QString, QByteArray> filesB = m_b.files();
    QSet<QString> keys;
    for (const QString &k : notesA.keys() + notesB.keys())
        keys.insert(k);
    for (const QString &k : std::as_const(keys)) {
        if (notesA.value(k, QStringLiteral("<none>")) != notesB.value(k, QStringLiteral("<none>")))
            wrong << QStringLiteral("notes differ at %1: A %2 | B %3")
                         .arg(k, notesA.value(k, QStringLiteral("<none>")),
                              notesB.value(k, QStringLiteral("<none>")));
    }
    QSet<QString> names;
    for (const QString &n : filesA.keys() + filesB.keys())
        names.insert(n);
    for (const QString &n : std::as_const(names)) {
        if (filesA.value(n, "<none>") != filesB.value(n, "<none>"))
            wrong << QStringLiteral("files differ at %1: A %2 | B %3")
                         .arg(n, QString::fromUtf8(filesA.value(n, "<none>")),
                              QString::fromUtf8(filesB.value(n, "<none>")));
    }
    // Each folder holds its store's notes, one file each, and nothing else.
    for (const auto &[side, notes, files] :
         { std::tuple { &m_a, &notesA, &filesA }, std::tuple { &m_b, &notesB, &filesB } }) {
        QSet<QString> named;
        for (const auto &[key, text] : notes->asKeyValueRange()) {
            const QString name = notesFolder::fileNameForKey(key);
            named.insert(name);
            if (files->value(name) != notesFolder::fileBytesOf(name, key, text))
                wrong
                    << QStringLiteral("%1's file %2 does not hold its note").arg(side->name, name);
        }
        for (const QString &n : files->keys()) {
            if (!named.contains(n) && n != notesFolder::MarkerName)
                wrong << QStringLiteral("%1's folder holds %2, no note's file").arg(side->name, n);
        }
    }
    m_diverged += wrong.size();
    const QSet<QString> kept = m_a.everyText() + m_b.everyText();
    for (const QString &t : std::as_const(m_stored)) {
        if (!kept.contains(t)) {
            m_lost.insert(t);
            wrong << QStringLiteral("lost: ") + t;
        }
    }
    return wrong;
}

void TestConvergence::converges()
{
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("TAVRIN_CONVERGE_OPS", &ok);
    const qsizetype total = ok && wanted > 0 ? wanted : 30;
    QElapsedTimer took;
    took.start();
    int round = 0;
    while (m_ops < total) {
        // The first rounds are one of each kind, so that a short run has them all.
        const Round kind = round < 3 ? Round(round) : Round(pick(3) == 0 ? pick(3) : 0);
        ++round;
        const int steps = 6 + pick(10);
        Side &away = pick(2) ? m_a : m_b;
        const QDateTime bStarted = QDateTime::currentDateTime().addSecs(-1);
        if (kind == Round::Apart) {
            QVERIFY(m_pair.apart(m_a, m_b));
            QTRY_VERIFY_WITH_TIMEOUT(!m_pair.connected(m_a, m_b), WaitMs);
            ++m_ops;
        } else if (kind == Round::FolderAway) {
            QVERIFY(QDir().rename(away.folder, away.folder + QStringLiteral(".away")));
            QTRY_VERIFY_WITH_TIMEOUT(away.missing, WaitMs);
            ++m_ops;
        }
        for (int i = 0; i < steps; ++i) {
            if (kind == Round::Apart && pick(4) == 0) {
                // The same note changed on both sides while they cannot see each other, or the
                // same new key made on both.
                if (pick(3) == 0) {
                    const QString key = freshKey(m_a, &m_b);
                    m_ops += 2;
                    QVERIFY(m_a.store->InsertNote(key, freshText(m_a)));
                    QVERIFY(m_b.store->InsertNote(key, freshText(m_b)));
                } else {
                    const QStringList keys = m_a.notes().keys();
                    const QString key = keys[pick(int(keys.size()))];
                    QVERIFY(edit(m_a, key));
                    if (m_b.notes().contains(key))
                        QVERIFY(edit(m_b, key));
                }
            } else {
                // Deletes only while both see their folders: a refused mass delete is not what
                // this test is about.
                QVERIFY(act(pick(2) ? m_a : m_b, kind != Round::FolderAway));
            }
            // Now and then a pause, so that some changes meet the carriers at work.
            if (pick(3) == 0)
                QTest::qWait(pick(1500));
        }
        if (kind == Round::Apart) {
            // B's files carry the time of its clock, as they would on a computer an hour behind.
            QTRY_VERIFY_WITH_TIMEOUT(inStep(m_b), WaitMs);
            setBsClockOnFiles(bStarted);
            QVERIFY(m_pair.together(m_a, m_b));
        } else if (kind == Round::FolderAway) {
            QVERIFY(QDir().rename(away.folder + QStringLiteral(".away"), away.folder));
            QTRY_VERIFY_WITH_TIMEOUT(!away.missing, WaitMs);
            m_pair.scan(away);
        }
        if (!m_pair.waitQuiet(QuietMs))
            QFAIL(qPrintable(QStringLiteral("round %1 never came to rest: %2\n%3")
                                 .arg(round)
                                 .arg(m_pair.restless, check().join(u'\n'))));
        const QStringList wrong = check();
        if (qEnvironmentVariableIsSet("TAVRIN_CONVERGE_ROUNDS"))
            qInfo() << "round" << round << "kind" << int(kind) << "ops" << m_ops << "at"
                    << took.elapsed() / 1000 << "s";
        if (!wrong.isEmpty())
            qWarning().noquote() << "round" << round << "kind" << int(kind) << "ops" << m_ops
                                 << QStringLiteral(":\n") + wrong.join(u'\n');
    }
    qInfo().noquote() << QStringLiteral("ops %1 lost %2 diverged %3 (%4 rounds, %5 texts kept "
                                        "both ways, %6 s)")
                             .arg(m_ops)
                             .arg(m_lost.size())
                             .arg(m_diverged)
                             .arg(round)
                             .arg(m_a.kept.size() + m_b.kept.size())
                             .arg(took.elapsed() / 1000);
    QCOMPARE(m_lost.size(), 0);
    QCOMPARE(m_diverged, 0);
}

void TestConvergence::cleanupTestCase()
{
    m_pair.end();
}

} // namespace

int main(int argc, char **argv)
{
    // A long run takes longer than the test library's watchdog would wait for one function.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "86400000");
    QCoreApplication app(argc, argv);
    TestConvergence test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_convergence.moc"
