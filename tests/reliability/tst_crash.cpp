// A process saving notes through the store is killed at random moments; every save it reported
// done must survive with its exact text, and the store must stay whole and open normally.

#include "store/notestore.h"
#include "store/schema.h"
#include "store/thinning.h"
#include "storeprobe.h"
#include "tempstore.h"
#include "texthash.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>
#include <optional>
#include <sqlite3.h>

using namespace tavrin;
using tavrin::test::TempStore;

namespace {

using Notes = QHash<QString, QByteArray>; // key -> fingerprint of its text

struct Step
{
    QByteArray op;
    QString key;
    QByteArray hash;
};

void Apply(Notes &notes, const Step &step)
{
    if (step.op == "delete")
        notes.remove(step.key);
    else
        notes.insert(step.key, step.hash);
}

// Reads the child's report: the saves that returned are applied to notes; the one it had begun
// when it died, if any, is returned.
std::optional<Step> Replay(const QByteArray &out, Notes &notes, int &done, QString &failure)
{
    std::optional<Step> pending;
    const QList<QByteArray> lines = out.split('\n');
    // The part after the last line break is an unfinished line.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line.startsWith("begin ")) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 4)
                pending = Step { f[1], QString::fromUtf8(f[2]), f[3] };
        } else if (line == "done" && pending) {
            Apply(notes, *pending);
            pending.reset();
            ++done;
        } else if (line.startsWith("fail ")) {
            failure = QString::fromUtf8(line);
        }
    }
    return pending;
}

// Reads the child's output until it is ready, then while it works for the moment given, so that
// a kill then lands at that moment of its work. False when it never got ready.
bool ReadyThenAWhile(QProcess &child, QByteArray &out, std::chrono::microseconds moment)
{
    QDeadlineTimer ready(20000);
    while (!out.contains("ready\n") && !out.contains("fail ") && !ready.hasExpired()) {
        child.waitForReadyRead(int(ready.remainingTime()));
        out += child.readAllStandardOutput();
    }
    if (!out.contains("ready\n"))
        return false;
    QDeadlineTimer until(moment);
    while (!until.hasExpired() && child.state() == QProcess::Running) {
        child.waitForReadyRead(int(std::max<qint64>(1, until.remainingTime())));
        out += child.readAllStandardOutput();
    }
    return true;
}

QString IntegrityRaw(const QString &path)
{
    sqlite3 *db = nullptr;
    QString result;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                result += QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    if (result.isEmpty())
        result = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    return result;
}

// What the store holds, read through its own paths.
bool Snapshot(NoteStore &store, Notes &notes, QString &error)
{
    const auto rows = test::ListNoteRows(store);
    if (!rows) {
        error = rows.error().detail;
        return false;
    }
    notes.clear();
    for (const NoteRow &row : *rows) {
        const auto text = store.readNoteText(row.key);
        if (!text || !*text) {
            error = text ? QStringLiteral("listed note %1 has no text").arg(row.key)
                         : text.error().detail;
            return false;
        }
        notes.insert(row.key, test::TextHash(**text));
    }
    return true;
}

QString Describe(const Notes &notes)
{
    QStringList keys = notes.keys();
    keys.sort();
    QStringList out;
    for (const QString &k : keys)
        out << k + u'=' + QString::fromLatin1(notes[k].left(8));
    return out.join(u' ');
}

// Each note's text and the texts its saves replaced, newest first, as fingerprints.
struct WithHistory
{
    Notes notes;
    QHash<QString, QList<QByteArray>> versions;
    bool operator==(const WithHistory &) const = default;

    void apply(const Step &step)
    {
        QList<QByteArray> &kept = versions[step.key];
        kept.prepend(notes.value(step.key));
        kept = kept.mid(0, MaxVersions);
        notes.insert(step.key, step.hash);
    }
};

bool SnapshotWithHistory(NoteStore &store, WithHistory &out, QString &error)
{
    if (!Snapshot(store, out.notes, error))
        return false;
    out.versions.clear();
    for (auto it = out.notes.cbegin(); it != out.notes.cend(); ++it) {
        const auto versions = store.listVersions(it.key());
        if (!versions) {
            error = versions.error().detail;
            return false;
        }
        QList<QByteArray> &kept = out.versions[it.key()];
        for (const NoteVersion &v : *versions) {
            const auto text = store.versionText(v.id);
            if (!text || !*text) {
                error = QStringLiteral("version %1 of %2 has no text").arg(v.id).arg(it.key());
                return false;
            }
            kept << test::TextHash(**text);
        }
    }
    return true;
}

} // namespace

class TestCrash : public QObject
{
    Q_OBJECT
private slots:
    void killedAtRandomMoments();
    void killedWhileSavingWithHistory();
};

void TestCrash::killedAtRandomMoments()
{
    constexpr int Kills = 120;
    constexpr int MaxDelayUs = 120000;
    bool seeded = false;
    const quint32 seed = quint32(qEnvironmentVariableIntValue("TAVRIN_CRASH_SEED", &seeded));
    QRandomGenerator gen(seeded ? seed : 20090621u);
    const QString where = QStringLiteral("seed %1, kill %2").arg(seeded ? seed : 20090621u);

    TempStore t;
    QVERIFY(createEmptyStore(t.path()));
    Notes expected;
    int savesDone = 0, killedMidSave = 0, journalsLeft = 0;
    QElapsedTimer clock;
    clock.start();

    for (int kill = 0; kill < Kills; ++kill) {
        const QString at = where.arg(kill);
        QProcess child;
        child.start(QStringLiteral(STORECHILD_PATH),
                    { QStringLiteral("save"), t.path(), QString::number(gen.generate()) });
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        QByteArray out;
        // Every tenth kill lands during start-up and the open; the others while saving.
        if (gen.bounded(10) == 0) {
            QThread::usleep(gen.bounded(40000));
        } else {
            QVERIFY2(
                ReadyThenAWhile(child, out, std::chrono::microseconds(gen.bounded(MaxDelayUs))),
                qPrintable(at + u' ' + QString::fromUtf8(out)));
        }
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(20000));
        out += child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QString failure;
        const Notes before = expected;
        const std::optional<Step> pending = Replay(out, expected, savesDone, failure);
        QVERIFY2(failure.isEmpty(), qPrintable(at + u' ' + failure));
        Notes ifPendingLanded = expected;
        if (pending) {
            Apply(ifPendingLanded, *pending);
            ++killedMidSave;
        }
        if (QFileInfo::exists(t.path() + u"-journal"_qs))
            ++journalsLeft;

        // Half the checks look at the file as the crash left it, the others let the program's
        // own open meet it first.
        QString integrity;
        if (kill % 2 == 0)
            integrity = IntegrityRaw(t.path());
        const auto opened = NoteStore::OpenStore(t.path());
        QVERIFY2(opened, qPrintable(at + u' ' + opened.error().detail));
        NoteStore *store = opened->get();
        if (kill % 2 == 1)
            integrity = test::Integrity(*store);
        QVERIFY2(integrity == u"ok", qPrintable(at + u' ' + integrity));

        Notes actual;
        QString error;
        QVERIFY2(Snapshot(*store, actual, error), qPrintable(at + u' ' + error));
        QVERIFY2(actual == expected || (pending && actual == ifPendingLanded),
                 qPrintable(at + u"\nstore:    "_qs + Describe(actual) + u"\nreported: "_qs
                            + Describe(expected) + u"\nbefore:   "_qs + Describe(before)));
        expected = actual;
    }

    qInfo("%d kills in %lld ms: %d saves reported done, %d kills mid-save, %d left a journal",
          Kills, clock.elapsed(), savesDone, killedMidSave, journalsLeft);
    // Kills that never land inside a save would prove nothing.
    QVERIFY2(killedMidSave >= Kills / 4, qPrintable(QString::number(killedMidSave)));
    QVERIFY2(journalsLeft > 0, "no kill left a journal behind");
}

// Killed during saves that keep versions: each note and its history change together or not at
// all, so after every kill the store holds the reported saves' texts and replaced texts, or
// those and the interrupted save's.
void TestCrash::killedWhileSavingWithHistory()
{
    constexpr int Kills = 50;
    constexpr int MaxDelayUs = 150000;
    QRandomGenerator gen(20240305u);
    TempStore t;
    QVERIFY(createEmptyStore(t.path()));
    WithHistory expected;
    {
        const auto opened = NoteStore::OpenStore(t.path());
        QVERIFY(opened);
        for (int i = 0; i < 4; ++i) {
            const QString key = QStringLiteral("note-%1.txt").arg(i);
            const QString text = QStringLiteral("first text of %1").arg(i);
            QVERIFY((*opened)->InsertNote(key, text));
            expected.notes.insert(key, test::TextHash(text));
            expected.versions[key];
        }
    }
    int killedMidSave = 0, savesDone = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        const QString at = QStringLiteral("kill %1").arg(kill);
        QProcess child;
        child.start(QStringLiteral(STORECHILD_PATH),
                    { QStringLiteral("history"), t.path(), QString::number(gen.generate()) });
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        QByteArray out;
        QVERIFY2(ReadyThenAWhile(child, out, std::chrono::microseconds(gen.bounded(MaxDelayUs))),
                 qPrintable(at + u' ' + QString::fromUtf8(out)));
        child.kill();
        QVERIFY(child.waitForFinished(20000));
        out += child.readAllStandardOutput();

        // The child's report, replayed on the fingerprints.
        std::optional<Step> pending;
        for (const QByteArray &line : out.split('\n')) {
            QVERIFY2(!line.startsWith("fail "), qPrintable(at + u' ' + QString::fromUtf8(line)));
            if (line.startsWith("begin ")) {
                const QList<QByteArray> f = line.split(' ');
                QCOMPARE(f.size(), 4);
                pending = Step { f[1], QString::fromUtf8(f[2]), f[3] };
            } else if (line == "done" && pending) {
                expected.apply(*pending);
                pending.reset();
                ++savesDone;
            }
        }
        WithHistory ifLanded = expected;
        if (pending) {
            ifLanded.apply(*pending);
            ++killedMidSave;
        }

        const auto opened = NoteStore::OpenStore(t.path());
        QVERIFY2(opened, qPrintable(at + u' ' + opened.error().detail));
        QCOMPARE(test::Integrity(**opened), QStringLiteral("ok"));
        WithHistory actual;
        QString error;
        QVERIFY2(SnapshotWithHistory(**opened, actual, error), qPrintable(at + u' ' + error));
        QVERIFY2(actual == expected || (pending && actual == ifLanded),
                 qPrintable(at + u"\nstore:    "_qs + Describe(actual.notes) + u"\nreported: "_qs
                            + Describe(expected.notes)));
        expected = actual;
    }
    qInfo("%d kills: %d saves reported done, %d kills mid-save", Kills, savesDone, killedMidSave);
    QVERIFY2(killedMidSave >= Kills / 4, qPrintable(QString::number(killedMidSave)));
}

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
