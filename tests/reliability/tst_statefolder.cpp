// The state folder and the claim on a store in it: a lock kept where it can be (else the store
// is not opened), private whatever the umask, and nothing written through a symbolic link
// planted in the folder or as the folder.

#include "envsetting.h"
#include "harness.h"
#include "session/recoveryfile.h"
#include "session/statefolder.h"
#include "storeprobe.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace tavrin;
using namespace tavrin::test;

namespace {

mode_t ModeOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode;
}

QString LockIn(const QString &folder, const QString &store)
{
    return folder + u"/tavrin/"_qs + stateFolder::lockTag(store).value_or(u"?"_qs) + u".lock"_qs;
}

// A file outside the state folder that a link may point at, and what it held.
struct Outside
{
    QTemporaryDir dir;
    QString file = dir.filePath(u"target"_qs);
    QByteArray digest;

    bool make()
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write("not yours\n") != 10)
            return false;
        f.close();
        digest = FileDigest(file);
        return true;
    }
    bool untouched() const
    {
        return FileDigest(file) == digest
            && QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
            == QStringList { u"target"_qs };
    }
};

} // namespace

class TestStateFolder : public QObject
{
    Q_OBJECT
private slots:
    void lockWhereItCanBeKept_data();
    void lockWhereItCanBeKept();
    void lockIsPrivate_data();
    void lockIsPrivate();
    void noWriteThroughLinks_data();
    void noWriteThroughLinks();
};

void TestStateFolder::lockWhereItCanBeKept_data()
{
    QTest::addColumn<QString>("state"); // the state folder: usable, a file, read-only
    QTest::addColumn<bool>("runtime"); // $XDG_RUNTIME_DIR is set to a usable folder
    QTest::addColumn<QString>("lockIn"); // state, runtime, or store: the store's own lock only

    QTest::newRow("state folder") << u"usable"_qs << true << u"state"_qs;
    QTest::newRow("state folder a file") << u"file"_qs << true << u"runtime"_qs;
    QTest::newRow("state folder not writable") << u"readonly"_qs << true << u"runtime"_qs;
    QTest::newRow("state folder a file, no runtime folder") << u"file"_qs << false << u"store"_qs;
}

// The store's own lock turns a second copy away wherever the state-folder lock could be kept:
// in the state folder, else the runtime folder, else nowhere.
void TestStateFolder::lockWhereItCanBeKept()
{
    QFETCH(QString, state);
    QFETCH(bool, runtime);
    QFETCH(QString, lockIn);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stateHome = dir.filePath(u"state"_qs);
    const QString runtimeDir = dir.filePath(u"runtime"_qs);
    QVERIFY(QDir().mkpath(runtimeDir));
    if (state == u"file") {
        QFile f(stateHome);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(stateHome + u"/tavrin"_qs));
    }
    // Root writes past a folder's mode: a read-only bind mount would be needed; a mode is
    // enough for everyone else.
    if (state == u"readonly") {
        if (::geteuid() == 0)
            QSKIP("root writes into a read-only folder");
        QVERIFY(QFile::setPermissions(stateHome + u"/tavrin"_qs,
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const EnvSetting stateEnv("XDG_STATE_HOME", stateHome);
    const EnvSetting runtimeEnv("XDG_RUNTIME_DIR", runtime ? runtimeDir : QString());

    QString error;
    auto first = Harness::make(ThreeNotes(), &error, {}, false);
    QVERIFY2(first, qPrintable(error));
    const QString path = first->temp.path();
    const QByteArray before = FileDigest(path);
    const bool opened = first->build();
    QVERIFY2(opened, qPrintable(first->buildError));
    const QString lock = LockIn(lockIn == u"state" ? stateHome : runtimeDir, path);
    QCOMPARE(QFileInfo(lock).isFile(), lockIn != u"store");

    Wiring second;
    const std::optional<Error> refused = second.wire(path);
    QVERIFY(refused);
    QCOMPARE(refused->kind, Error::Kind::StoreOpenElsewhere);
    QCOMPARE(FileDigest(path), before);

    // Given up with the session: the store opens again, and no lock file stays behind.
    first->unwire();
    QVERIFY(!QFileInfo::exists(lock));
    Wiring again;
    const std::optional<Error> reopened = again.wire(path);
    QVERIFY2(!reopened, reopened ? qPrintable(reopened->detail) : "");
    if (state == u"readonly")
        QVERIFY(QFile::setPermissions(stateHome + u"/tavrin"_qs,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner));
}

void TestStateFolder::lockIsPrivate_data()
{
    QTest::addColumn<int>("umask");
    QTest::newRow("umask 000") << 0;
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 277") << 0277;
}

void TestStateFolder::lockIsPrivate()
{
    QFETCH(int, umask);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const EnvSetting stateEnv("XDG_STATE_HOME", dir.path());
    const mode_t saved = ::umask(mode_t(umask));
    QString error;
    auto h = Harness::make(ThreeNotes(), &error);
    ::umask(saved);
    QVERIFY2(h, qPrintable(error));
    const QString lock = LockIn(dir.path(), h->temp.path());
    QCOMPARE(ModeOf(lock) & 07777, mode_t(0600));
    QCOMPARE(ModeOf(dir.filePath(u"tavrin"_qs)) & 07777, mode_t(0700));
}

void TestStateFolder::noWriteThroughLinks_data()
{
    QTest::addColumn<QString>("link"); // planted as: the copy, the lock, the folder itself
    QTest::newRow("the recovery copy") << u"copy"_qs;
    QTest::newRow("the lock") << u"lock"_qs;
    QTest::newRow("the state folder") << u"folder"_qs;
}

// A link planted in the state folder, or as it, is never written through: the copy replaces
// the link, the lock goes elsewhere, and a linked folder is not used.
void TestStateFolder::noWriteThroughLinks()
{
    QFETCH(QString, link);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stateHome = dir.filePath(u"state"_qs);
    const QString runtimeDir = dir.filePath(u"runtime"_qs);
    QVERIFY(QDir().mkpath(stateHome));
    QVERIFY(QDir().mkpath(runtimeDir));
    const EnvSetting stateEnv("XDG_STATE_HOME", stateHome);
    const EnvSetting runtimeEnv("XDG_RUNTIME_DIR", runtimeDir);
    Outside outside;
    QVERIFY(outside.make());

    QString error;
    auto h = Harness::make(ThreeNotes(), &error, {}, false);
    QVERIFY2(h, qPrintable(error));
    const QString path = h->temp.path();
    const QString copyAt
        = stateHome + u"/tavrin/"_qs + stateFolder::storeTag(path) + u".recovery"_qs;
    if (link == u"folder") {
        QVERIFY(QFile::link(outside.dir.path(), stateHome + u"/tavrin"_qs));
    } else {
        QVERIFY(QDir().mkpath(stateHome + u"/tavrin"_qs));
        QVERIFY(QFile::link(outside.file, link == u"copy" ? copyAt : LockIn(stateHome, path)));
    }
    QVERIFY2(h->build(), qPrintable(h->buildError));
    if (link == u"copy") {
        // A start finds it unreadable and keeps it aside, still a link.
        QVERIFY(!h->session->restoreUnsaved());
        QCOMPARE(h->dialogs.errors.size(), 1);
        QCOMPARE(h->dialogs.errors[0].kind, Error::Kind::RecoveryUnreadable);
        QVERIFY(QFileInfo(h->dialogs.errors[0].path).isSymLink());
        // Planted again after the start.
        QVERIFY(QFile::link(outside.file, copyAt));
    }
    h->run(u"click:1 type:secret"_qs);
    const Result<> kept = h->session->recovery().flush();
    QVERIFY(outside.untouched());

    if (link == u"folder") {
        QVERIFY(h->session->recoveryUnusable());
        QCOMPARE(h->session->recoveryUnusable()->kind, Error::Kind::StateFolderBlocked);
        QVERIFY(!kept);
        QVERIFY(QFileInfo(LockIn(runtimeDir, path)).isFile());
        return;
    }
    QVERIFY2(kept, qPrintable(kept.error().detail));
    // The copy is a file of its own now, in the folder.
    QVERIFY(S_ISREG(ModeOf(copyAt)));
    const Result<std::optional<RecoveredText>> copy = RecoveryFile(copyAt).read();
    QVERIFY(copy && *copy);
    QCOMPARE((*copy)->text, T1 + u"secret"_qs);
    if (link == u"lock") {
        // Not locked through the link: the runtime folder holds the lock.
        QVERIFY(S_ISLNK(ModeOf(LockIn(stateHome, path))));
        QVERIFY(QFileInfo(LockIn(runtimeDir, path)).isFile());
        Wiring second;
        const std::optional<Error> refused = second.wire(path);
        QVERIFY(refused);
        QCOMPARE(refused->kind, Error::Kind::StoreOpenElsewhere);
    }
}

QTEST_GUILESS_MAIN(TestStateFolder)
#include "tst_statefolder.moc"
