#pragma once
// Two computers on one machine for the notes folder's tests: each a store, a notes folder kept in
// step with it by the program's FolderSync, and a real Syncthing instance on 127.0.0.1 with a home
// and ports of its own (no discovery, relays or NAT), started and ended by the test. The carriers
// are asked through their REST API, so that a test waits on their own word, never on a fixed
// sleep. Run the tests through syncthing.sh, which ends the whole process group with them.

#include "editing/clock.h"
#include "notesfolder/foldersync.h"
#include "store/notestore.h"
#include "store/schema.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace tavrin::carriers {

// Generous: the carrier scans, connects and pulls in its own time on a loaded machine.
constexpr int WaitMs = 90000;
const QString FolderId = QStringLiteral("tavrin-notes");

inline int FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// A clock set off by a fixed amount, as a computer whose clock is wrong.
class OffsetClock final : public Clock
{
public:
    explicit OffsetClock(qint64 offsetSecs = 0)
        : m_offset(offsetSecs)
    { }
    QDateTime now() const override { return QDateTime::currentDateTime().addSecs(m_offset); }
    qint64 offsetSecs() const { return m_offset; }

private:
    qint64 m_offset;
};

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
    OffsetClock clock;
    std::unique_ptr<NoteStore> store;
    std::unique_ptr<notesFolder::FolderSync> sync;
    std::unique_ptr<QProcess> carrier;
    // What the program's sync last said, and how many syncs it has reported.
    notesFolder::SyncReport last;
    qint64 syncs = 0;
    // Texts that met another and became notes of their own, as each sync said.
    std::vector<notesFolder::KeptBoth> kept;
    qint64 restored = 0; // deletes undone: notes back from the trash
    bool missing = false;

    // The store's notes, key → text.
    QMap<QString, QString> notes() const
    {
        QMap<QString, QString> out;
        const Result<NoteRows> rows = store->listNotes();
        if (!rows)
            return { { QStringLiteral("<unreadable>"), rows.error().detail } };
        for (qsizetype i = 0; i < rows->size(); ++i)
            out.insert(rows->key(i), store->readNoteText(rows->key(i))->value_or(QString()));
        return out;
    }
    QStringList texts() const
    {
        QStringList out = notes().values();
        out.sort();
        return out;
    }
    // The folder's files, name → bytes; not the carrier's temporary files, which it keeps a while
    // when a pull is cut short (as by the folder going away).
    QMap<QString, QByteArray> files() const
    {
        QMap<QString, QByteArray> out;
        for (const QString &n : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            if (n.startsWith(QStringLiteral(".syncthing.")) && n.endsWith(QStringLiteral(".tmp")))
                continue;
            QFile f(folder + u'/' + n);
            out.insert(n, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
        }
        return out;
    }
    qsizetype fileCount() const { return QDir(folder).entryList(QDir::Files).size(); }
    // Every text the store keeps anywhere: its notes, its trash and every history, the trash's
    // too. Read past the store's code, through a read-only connection of the test's own.
    QSet<QString> everyText() const
    {
        QSet<QString> out;
        const QString connection = QStringLiteral("every text ") + storePath;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(storePath);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                // The trash's tables are made by the first delete.
                for (const char *table : { "allfiles", "tavrin_trash", "tavrin_versions" }) {
                    QSqlQuery q(db);
                    q.exec(QStringLiteral("SELECT f_more FROM ") + QLatin1String(table));
                    while (q.next())
                        out.insert(q.value(0).toString());
                }
            }
        }
        QSqlDatabase::removeDatabase(connection);
        return out;
    }
    QString log() const
    {
        QFile f(home + QStringLiteral("/log.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(3000)) : QString();
    }
};

// What differs between two sets of notes, for a failure's message; empty when none.
inline QString NotesDiffer(const QMap<QString, QString> &x, const QMap<QString, QString> &y)
{
    QStringList out;
    for (const auto &[k, t] : x.asKeyValueRange()) {
        if (!y.contains(k))
            out << QStringLiteral("only in the first: ") + k;
        else if (y.value(k) != t)
            out << QStringLiteral("differs: %1 (%2 | %3)").arg(k, t, y.value(k));
    }
    for (const QString &k : y.keys()) {
        if (!x.contains(k))
            out << QStringLiteral("only in the second: ") + k;
    }
    return out.join(u'\n');
}

class Pair : public QObject
{
public:
    Side a;
    Side b;

    // Both computers made under root, stores empty, carriers configured but not started. Empty
    // when done, else why not.
    QString make(const QString &root)
    {
        a.name = QStringLiteral("a");
        b.name = QStringLiteral("b");
        for (Side *s : { &a, &b }) {
            const QString base = root + u'/' + s->name;
            s->home = base + QStringLiteral("/carrier");
            s->folder = base + QStringLiteral("/笔记");
            s->storePath = base + QStringLiteral("/db.mdb");
            if (!QDir().mkpath(s->folder + QStringLiteral("/.stfolder")))
                return QStringLiteral("no folder ") + s->folder;
            if (!createEmptyStore(s->storePath))
                return QStringLiteral("no store ") + s->storePath;
            Result<std::unique_ptr<NoteStore>> opened = NoteStore::OpenStore(s->storePath);
            if (!opened)
                return opened.error().path + u' ' + opened.error().detail;
            s->store = std::move(*opened);
            QProcess gen;
            gen.start(QStringLiteral("syncthing"),
                      { QStringLiteral("generate"), QStringLiteral("--home=") + s->home,
                        QStringLiteral("--no-default-folder") });
            if (!gen.waitForFinished(60000))
                return QStringLiteral("syncthing generate did not finish");
            const QString said
                = QString::fromUtf8(gen.readAllStandardOutput() + gen.readAllStandardError());
            const QRegularExpressionMatch id
                = QRegularExpression(QStringLiteral("[A-Z0-9]{7}(-[A-Z0-9]{7}){7}")).match(said);
            if (!id.hasMatch())
                return said;
            s->id = id.captured(0);
            s->port = FreePort();
            s->guiPort = FreePort();
            if (s->port <= 0 || s->guiPort <= 0)
                return QStringLiteral("no free port");
            s->apiKey = QStringLiteral("tavrin-test-") + s->name;
        }
        if (a.port == b.port || a.guiPort == b.guiPort || a.port == b.guiPort)
            return QStringLiteral("ports clash");
        if (!configure(a, b) || !configure(b, a))
            return QStringLiteral("no carrier configuration");
        return {};
    }

    // The program's sync of side's store with its folder, under side's clock.
    void startSync(Side &side, const QString &recordsFile)
    {
        side.sync = std::make_unique<notesFolder::FolderSync>(*side.store, side.clock, side.folder,
                                                              recordsFile);
        connect(side.sync.get(), &notesFolder::FolderSync::synced, this,
                [&side](const notesFolder::SyncReport &r) {
                    side.last = r;
                    side.missing = r.folderMissing;
                    ++side.syncs;
                    side.kept.insert(side.kept.end(), r.keptBoth.begin(), r.keptBoth.end());
                    side.restored += r.restoredDeletes;
                });
        side.sync->start();
    }

    bool startCarrier(Side &side)
    {
        side.carrier = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STNOUPGRADE"), QStringLiteral("1"));
        // One process, no monitor above it that would outlive a killed test.
        env.insert(QStringLiteral("STMONITORED"), QStringLiteral("1"));
        env.insert(QStringLiteral("HOME"), side.home);
        side.carrier->setProcessEnvironment(env);
        side.carrier->setProcessChannelMode(QProcess::MergedChannels);
        side.carrier->setStandardOutputFile(side.home + QStringLiteral("/log.txt"),
                                            QIODevice::Append);
        // Ends with the test, however the test ends.
        side.carrier->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        side.carrier->start(QStringLiteral("syncthing"),
                            { QStringLiteral("serve"), QStringLiteral("--home=") + side.home,
                              QStringLiteral("--no-browser"), QStringLiteral("--no-restart") });
        return side.carrier->waitForStarted(30000);
    }

    void stopCarrier(Side &side)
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

    // Syncs first, so that none writes into a store or folder being taken down.
    void end()
    {
        for (Side *s : { &a, &b }) {
            s->sync.reset();
            stopCarrier(*s);
        }
    }

    // One answer of the carrier's REST API (a JSON object or array); null when it gave none.
    QJsonDocument rest(const Side &side, const QString &path, const QByteArray &post = {},
                       int timeoutMs = 10000)
    {
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(side.guiPort).arg(path)));
        request.setRawHeader("X-API-Key", side.apiKey.toUtf8());
        request.setTransferTimeout(timeoutMs);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = post.isNull() ? m_net.get(request) : m_net.post(request, post);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
        reply->deleteLater();
        return answer;
    }
    // A POST that answers with no content: whether it was taken.
    bool command(const Side &side, const QString &path, int timeoutMs = WaitMs)
    {
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(side.guiPort).arg(path)));
        request.setRawHeader("X-API-Key", side.apiKey.toUtf8());
        request.setTransferTimeout(timeoutMs);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = m_net.post(request, QByteArray(""));
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const bool ok = reply->error() == QNetworkReply::NoError;
        reply->deleteLater();
        return ok;
    }

    QJsonObject status(const Side &side)
    {
        return rest(side, QStringLiteral("/rest/db/status?folder=") + FolderId).object();
    }
    QString folderState(const Side &side)
    {
        return status(side).value(QStringLiteral("state")).toString();
    }
    // The carrier looks at its folder now (it answers once the scan is done).
    bool scan(const Side &side)
    {
        return command(side, QStringLiteral("/rest/db/scan?folder=") + FolderId);
    }
    // As two computers apart: side stops talking to the other, and the other to it.
    bool apart(Side &x, Side &y)
    {
        return command(x, QStringLiteral("/rest/system/pause?device=") + y.id)
            && command(y, QStringLiteral("/rest/system/pause?device=") + x.id);
    }
    bool together(Side &x, Side &y)
    {
        return command(x, QStringLiteral("/rest/system/resume?device=") + y.id)
            && command(y, QStringLiteral("/rest/system/resume?device=") + x.id);
    }
    bool connected(const Side &side, const Side &other)
    {
        return rest(side, QStringLiteral("/rest/system/connections"))
            .object()
            .value(QStringLiteral("connections"))
            .toObject()
            .value(other.id)
            .toObject()
            .value(QStringLiteral("connected"))
            .toBool();
    }

    // The carrier has nothing left to pull, and the other side has all of this side's files.
    bool carried(const Side &side, const Side &other)
    {
        const QJsonObject st = status(side);
        const QJsonObject theirs
            = rest(
                  side,
                  QStringLiteral("/rest/db/completion?folder=%1&device=%2").arg(FolderId, other.id))
                  .object();
        return st.value(QStringLiteral("state")).toString() == QStringLiteral("idle")
            && st.value(QStringLiteral("needFiles")).toInt(-1) == 0
            && theirs.value(QStringLiteral("completion")).toDouble() == 100.0;
    }

    // Until the next event of the kinds that say a carrier is at work, or timeoutS: whether one
    // came. since is the last event id seen and moves on.
    bool eventWithin(const Side &side, qint64 &since, int timeoutS)
    {
        const QJsonArray events
            = rest(side,
                   QStringLiteral("/rest/events?events=%1&since=%2&timeout=%3")
                       .arg(QStringLiteral("LocalChangeDetected,RemoteChangeDetected,"
                                           "LocalIndexUpdated,RemoteIndexUpdated,ItemStarted,"
                                           "ItemFinished,StateChanged,FolderErrors"))
                       .arg(since)
                       .arg(timeoutS),
                   {}, (timeoutS + 10) * 1000)
                  .array();
        for (const QJsonValue &e : events) {
            since = std::max<qint64>(since, e.toObject().value(QStringLiteral("id")).toInteger());
            m_lastEvent = side.name + u' '
                + QString::fromUtf8(QJsonDocument(e.toObject()).toJson(QJsonDocument::Compact))
                      .left(300);
        }
        return !events.isEmpty();
    }

    // Everything at rest: both carriers connected, have looked at their folders, hold and have
    // given all there is, and then for quietS neither carrier did anything and neither program's
    // sync ran or has a name to look at again or a burst of deletes to judge. False on timeout.
    bool waitQuiet(int timeoutMs, int quietS = 3)
    {
        const QDeadlineTimer deadline(timeoutMs);
        qint64 sinceA = 0;
        qint64 sinceB = 0;
        // Only what comes after now counts.
        eventWithin(a, sinceA, 0);
        eventWithin(b, sinceB, 0);
        while (!deadline.hasExpired()) {
            const qint64 syncsBefore = a.syncs + b.syncs;
            restless = atWork();
            if (!restless.isEmpty()) {
                eventWithin(a, sinceA, 1);
                eventWithin(b, sinceB, 0);
                continue;
            }
            // The scans just asked for are events too: only what comes after them counts.
            eventWithin(a, sinceA, 0);
            eventWithin(b, sinceB, 0);
            const bool moved = eventWithin(a, sinceA, quietS) || eventWithin(b, sinceB, 0);
            if (moved || a.syncs + b.syncs != syncsBefore) {
                restless = QStringLiteral("something moved: ") + m_lastEvent;
                continue;
            }
            restless = atWork();
            if (restless.isEmpty())
                return true;
        }
        return false;
    }
    // Why the last waitQuiet did not come to rest.
    QString restless;

private:
    // What is still at work; empty when nothing.
    QString atWork()
    {
        for (const Side *s : { &a, &b }) {
            if (!s->last.retry.isEmpty())
                return s->name + QStringLiteral(" retries ")
                    + QStringList(s->last.retry.values()).join(u' ');
            if (s->last.settleInMs >= 0)
                return s->name + QStringLiteral(" has deletes waiting");
        }
        if (!connected(a, b))
            return QStringLiteral("not connected");
        if (!scan(a) || !scan(b))
            return QStringLiteral("no scan");
        if (!carried(a, b) || !carried(b, a))
            return QStringLiteral("not carried: a ")
                + QString::fromUtf8(QJsonDocument(status(a)).toJson(QJsonDocument::Compact))
                + QStringLiteral(" b ")
                + QString::fromUtf8(QJsonDocument(status(b)).toJson(QJsonDocument::Compact));
        return {};
    }

    bool configure(Side &self, const Side &other)
    {
        const QString config
            = QStringLiteral(R"(<configuration version="36">
    <folder id="%10" label="notes" path="%1" type="sendreceive" rescanIntervalS="3600" fsWatcherEnabled="true" fsWatcherDelayS="1" ignorePerms="false" autoNormalize="true">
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
        <reconnectionIntervalS>1</reconnectionIntervalS>
        <minHomeDiskFree unit="%">0</minHomeDiskFree>
    </options>
</configuration>
)")
                  .arg(self.folder.toHtmlEscaped(), self.id, other.id, self.name, other.name)
                  .arg(other.port)
                  .arg(self.port)
                  .arg(self.guiPort)
                  .arg(self.apiKey)
                  .arg(FolderId);
        QFile file(self.home + QStringLiteral("/config.xml"));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(config.toUtf8()) > 0;
    }

    QNetworkAccessManager m_net;
    QString m_lastEvent;
};

} // namespace tavrin::carriers
