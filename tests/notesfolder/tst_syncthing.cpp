// The notes folder carried by the real carrier: two stores, two folders, two Syncthing
// instances on 127.0.0.1 with homes and ports of their own (no discovery, relays or NAT), started
// and ended by the test. Run by syncthing.sh, which ends the whole process group with it.

#include "editing/clock.h"
#include "notesfolder/foldersync.h"
#include "store/notestore.h"
#include "store/schema.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

using namespace tavrin;

namespace {

// Generous: the carrier scans, connects and pulls in its own time on a loaded machine.
constexpr int WaitMs = 90000;

const QString K1 = QStringLiteral("2026-12-25-08-00-01.txt");
const QString K2 = QStringLiteral("2026-12-25-08-00-02.txt");
const QString K3 = QStringLiteral("2026-12-25-08-00-03.txt");

int FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

struct Side
{
    QString name;
    QString home;
    QString folder;
    QString storePath;
    QString id;
    int port = 0;
    int guiPort = 0; // the carrier's REST API
    QString apiKey;
    bool missing = false; // the last report said the folder was away
    std::unique_ptr<NoteStore> store;
    std::unique_ptr<notesFolder::FolderSync> sync;
    std::unique_ptr<QProcess> carrier;

    QStringList texts() const
    {
        QStringList out;
        const Result<NoteRows> rows = store->listNotes();
        if (!rows)
            return { QStringLiteral("<unreadable>") };
        for (qsizetype i = 0; i < rows->size(); ++i)
            out << store->readNoteText(rows->key(i))->value_or(QString());
        out.sort();
        return out;
    }
    qsizetype files() const { return QDir(folder).entryList(QDir::Files).size(); }
};

class TestSyncthing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void writtenOnAShowsOnB();
    void editedOnBothKeepsBoth();
    void deletedOnAGoesToBsTrash();
    void folderAwayDeletesNothing();
    void cleanupTestCase();

private:
    bool configure(Side &self, const Side &other);
    void startCarrier(Side &side);
    void stopCarrier(Side &side);
    QString logOf(const Side &side) const;
    // One answer of the carrier's REST API; empty when it gave none.
    QJsonObject rest(const Side &side, const QString &path);
    QString folderState(const Side &side);
    // The carrier has nothing left to pull, and the other side has all of this side's files.
    bool carried(const Side &side, const Side &other);
    QNetworkAccessManager m_net;

    QTemporaryDir m_root;
    SystemClock m_clock;
    Side m_a;
    Side m_b;
};

void TestSyncthing::initTestCase()
{
    QVERIFY(m_root.isValid());
    // For a look at what the carriers left, after a failure.
    m_root.setAutoRemove(qEnvironmentVariableIsEmpty("TAVRIN_KEEP_TEST_DIR"));
    m_a.name = QStringLiteral("a");
    m_b.name = QStringLiteral("b");
    for (Side *s : { &m_a, &m_b }) {
        const QString base = m_root.filePath(s->name);
        s->home = base + QStringLiteral("/carrier");
        s->folder = base + QStringLiteral("/笔记");
        s->storePath = base + QStringLiteral("/db.mdb");
        QVERIFY(QDir().mkpath(s->folder + QStringLiteral("/.stfolder")));
        QVERIFY(createEmptyStore(s->storePath));
        Result<std::unique_ptr<NoteStore>> opened = NoteStore::OpenStore(s->storePath);
        QVERIFY(opened);
        s->store = std::move(*opened);
        QProcess gen;
        gen.start(QStringLiteral("syncthing"),
                  { QStringLiteral("generate"), QStringLiteral("--home=") + s->home,
                    QStringLiteral("--no-default-folder") });
        QVERIFY2(gen.waitForFinished(60000), "syncthing generate did not finish");
        const QString said
            = QString::fromUtf8(gen.readAllStandardOutput() + gen.readAllStandardError());
        const QRegularExpressionMatch id
            = QRegularExpression(QStringLiteral("[A-Z0-9]{7}(-[A-Z0-9]{7}){7}")).match(said);
        QVERIFY2(id.hasMatch(), qPrintable(said));
        s->id = id.captured(0);
        s->port = FreePort();
        s->guiPort = FreePort();
        QVERIFY(s->port > 0 && s->guiPort > 0);
        s->apiKey = QStringLiteral("tavrin-test-") + s->name;
    }
    QVERIFY(m_a.port != m_b.port);
    QVERIFY(configure(m_a, m_b));
    QVERIFY(configure(m_b, m_a));

    // A has notes before it is turned on; B starts empty.
    QVERIFY(m_a.store->InsertNote(K1, QStringLiteral("第一\r\n在 A 上写的")));
    QVERIFY(m_a.store->InsertNote(K2, QStringLiteral("第二")));
    for (Side *s : { &m_a, &m_b }) {
        s->sync = std::make_unique<notesFolder::FolderSync>(
            *s->store, m_clock, s->folder, m_root.filePath(s->name + QStringLiteral("/records")));
        connect(s->sync.get(), &notesFolder::FolderSync::synced, this,
                [s](const notesFolder::SyncReport &r) { s->missing = r.folderMissing; });
        s->sync->start();
        startCarrier(*s);
    }
}

bool TestSyncthing::configure(Side &self, const Side &other)
{
    const QString config
        = QStringLiteral(R"(<configuration version="36">
    <folder id="tavrin-notes" label="notes" path="%1" type="sendreceive" rescanIntervalS="3600" fsWatcherEnabled="true" fsWatcherDelayS="1" ignorePerms="false" autoNormalize="true">
        <device id="%2"></device>
        <device id="%3"></device>
        <minDiskFree unit="%">0</minDiskFree>
        <maxConflicts>10</maxConflicts>
    </folder>
    <device id="%2" name="%4" compression="metadata" introducer="false">
        <address>dynamic</address>
    </device>
    <device id="%3" name="%5" compression="metadata" introducer="false">
        <address>tcp://127.0.0.1:%6</address>
    </device>
    <gui enabled="true" tls="false">
        <address>127.0.0.1:%8</address>
        <apikey>%9</apikey>
    </gui>
    <options>
        <listenAddress>tcp://127.0.0.1:%7</listenAddress>
        <globalAnnounceEnabled>false</globalAnnounceEnabled>
        <localAnnounceEnabled>false</localAnnounceEnabled>
        <relaysEnabled>false</relaysEnabled>
        <natEnabled>false</natEnabled>
        <urAccepted>-1</urAccepted>
        <autoUpgradeIntervalH>0</autoUpgradeIntervalH>
        <crashReportingEnabled>false</crashReportingEnabled>
        <startBrowser>false</startBrowser>
        <reconnectionIntervalS>2</reconnectionIntervalS>
    </options>
</configuration>
)")
              .arg(self.folder.toHtmlEscaped(), self.id, other.id, self.name, other.name)
              .arg(other.port)
              .arg(self.port)
              .arg(self.guiPort)
              .arg(self.apiKey);
    QFile file(self.home + QStringLiteral("/config.xml"));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(config.toUtf8()) > 0;
}

void TestSyncthing::startCarrier(Side &side)
{
    side.carrier = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STNOUPGRADE"), QStringLiteral("1"));
    // One process, no monitor above it that would outlive a killed test.
    env.insert(QStringLiteral("STMONITORED"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), side.home);
    side.carrier->setProcessEnvironment(env);
    side.carrier->setProcessChannelMode(QProcess::MergedChannels);
    side.carrier->setStandardOutputFile(side.home + QStringLiteral("/log.txt"), QIODevice::Append);
    // Ends with the test, however the test ends.
    side.carrier->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    side.carrier->start(QStringLiteral("syncthing"),
                        { QStringLiteral("serve"), QStringLiteral("--home=") + side.home,
                          QStringLiteral("--no-browser"), QStringLiteral("--no-restart") });
    QVERIFY2(side.carrier->waitForStarted(30000), "syncthing serve did not start");
}

void TestSyncthing::stopCarrier(Side &side)
{
    if (!side.carrier)
        return;
    side.carrier->terminate();
    if (!side.carrier->waitForFinished(20000)) {
        side.carrier->kill();
        side.carrier->waitForFinished(5000);
    }
    side.carrier.reset();
}

QString TestSyncthing::logOf(const Side &side) const
{
    QFile log(side.home + QStringLiteral("/log.txt"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll().right(3000));
}

QJsonObject TestSyncthing::rest(const Side &side, const QString &path)
{
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(side.guiPort).arg(path)));
    request.setRawHeader("X-API-Key", side.apiKey.toUtf8());
    request.setTransferTimeout(10000);
    QNetworkReply *reply = m_net.get(request);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

QString TestSyncthing::folderState(const Side &side)
{
    return rest(side, QStringLiteral("/rest/db/status?folder=tavrin-notes"))
        .value(QStringLiteral("state"))
        .toString();
}

bool TestSyncthing::carried(const Side &side, const Side &other)
{
    const QJsonObject status = rest(side, QStringLiteral("/rest/db/status?folder=tavrin-notes"));
    const QJsonObject theirs
        = rest(side, QStringLiteral("/rest/db/completion?folder=tavrin-notes&device=") + other.id);
    return status.value(QStringLiteral("state")).toString() == QStringLiteral("idle")
        && status.value(QStringLiteral("needFiles")).toInt(-1) == 0
        && theirs.value(QStringLiteral("completion")).toDouble() == 100.0;
}

void TestSyncthing::writtenOnAShowsOnB()
{
    const QString text = QStringLiteral("第一\r\n在 A 上写的");
    QTRY_VERIFY2_WITH_TIMEOUT(m_b.store->readNoteText(K1)->value_or(QString()) == text,
                              qPrintable(logOf(m_b)), WaitMs);
    // And one written while both run.
    QVERIFY(m_a.store->InsertNote(K3, QStringLiteral("第三")));
    QTRY_VERIFY2_WITH_TIMEOUT(m_b.store->readNoteText(K3)->value_or(QString())
                                  == QStringLiteral("第三"),
                              qPrintable(logOf(m_b)), WaitMs);
}

void TestSyncthing::editedOnBothKeepsBoth()
{
    // Apart: B's carrier is down while both change the same note.
    stopCarrier(m_b);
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
    startCarrier(m_b);
    for (const Side *s : { &m_a, &m_b }) {
        QTRY_VERIFY2_WITH_TIMEOUT(
            s->texts().contains(onA) && s->texts().contains(onB),
            qPrintable(s->texts().join(QStringLiteral(" | ")) + u'\n' + logOf(*s)), WaitMs);
    }
}

void TestSyncthing::deletedOnAGoesToBsTrash()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_b.store->readNoteText(K2)->has_value(), WaitMs);
    QVERIFY(m_a.store->DeleteNote(K2));
    QTRY_VERIFY2_WITH_TIMEOUT(!m_b.store->readNoteText(K2)->has_value(), qPrintable(logOf(m_b)),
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
    const qsizetype filesOnB = m_b.files();
    QVERIFY(filesOnB >= before.size());

    // As an unmounted drive: the folder is renamed away. Once the program and A's carrier have
    // both seen it gone, and B's carrier has nothing left to do, nothing is lost anywhere.
    const QString away = m_a.folder + QStringLiteral(".away");
    QVERIFY(QDir().rename(m_a.folder, away));
    QTRY_VERIFY_WITH_TIMEOUT(m_a.missing, WaitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(folderState(m_a) == QStringLiteral("error"),
                              qPrintable(folderState(m_a)), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(folderState(m_b) == QStringLiteral("idle"), WaitMs);
    QCOMPARE(m_a.texts(), before);
    QCOMPARE(m_b.texts(), before);
    QCOMPARE(m_b.files(), filesOnB);

    // Back again: the program and both carriers in step again, and still nothing lost.
    QVERIFY(QDir().rename(away, m_a.folder));
    QTRY_VERIFY_WITH_TIMEOUT(!m_a.missing, WaitMs);
    // The carrier looks at a missing folder again only now and then: asked to scan, it does now.
    {
        QNetworkRequest scan(
            QUrl(QStringLiteral("http://127.0.0.1:%1/rest/db/scan?folder=tavrin-notes")
                     .arg(m_a.guiPort)));
        scan.setRawHeader("X-API-Key", m_a.apiKey.toUtf8());
        QNetworkReply *reply = m_net.post(scan, QByteArray());
        QSignalSpy done(reply, &QNetworkReply::finished);
        QVERIFY(done.wait(WaitMs));
        reply->deleteLater();
    }
    auto said = [this] {
        return QJsonDocument(rest(m_a, QStringLiteral("/rest/db/status?folder=tavrin-notes")))
            .toJson();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(carried(m_a, m_b) && carried(m_b, m_a), said().constData(), WaitMs);
    QCOMPARE(m_a.texts(), before);
    QCOMPARE(m_b.texts(), before);
    QCOMPARE(m_b.files(), filesOnB);
}

void TestSyncthing::cleanupTestCase()
{
    for (Side *s : { &m_a, &m_b }) {
        s->sync.reset();
        stopCarrier(*s);
    }
}

} // namespace

QTEST_GUILESS_MAIN(TestSyncthing)
#include "tst_syncthing.moc"
