// A store that refuses writes for real: another process holding the lock, a full store, and
// write and sync errors made below the engine. Nothing the user typed may be lost, and nothing
// half-written may stay in the store. A check that cannot read the store is not damage.

#include "faultvfs.h"
#include "harness.h"
#include "otherprocess.h"
#include "storeprobe.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using namespace tavrin;
using namespace tavrin::test;

namespace {

const char *const VfsName = "tavrin-fault";

// Big enough that storing it needs new pages, whatever free room the file has.
QString WorkText()
{
    return QStringLiteral("\r\nunsaved work ") + QString(20000, u'w') + QStringLiteral(" end");
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void savingFromEditorKeepsText_data();
    void savingFromEditorKeepsText();
    void failedWriteLeavesStoreWhole_data();
    void failedWriteLeavesStoreWhole();
    void fullDiskTakesTextWithoutVersion_data();
    void fullDiskTakesTextWithoutVersion();
    void commitSyncsJournalFolder_data();
    void commitSyncsJournalFolder();
    void failedCheckIsNotDamage_data();
    void failedCheckIsNotDamage();

private:
    FaultVfs m_vfs { VfsName };
    QTemporaryDir m_templates;
};

void TestFaults::initTestCase()
{
    QVERIFY2(m_vfs.registered(), "the fault VFS did not register");
    QVERIFY2(m_templates.isValid(), qPrintable(m_templates.errorString()));
}

void TestFaults::savingFromEditorKeepsText_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("engineSays");
    QTest::addColumn<bool>("storedNote");
    QTest::addColumn<QString>("via");

    const struct
    {
        const char *name;
        const char *says;
    } faults[] = {
        { "write lock in another process", "database is locked" },
        { "exclusive lock in another process", "database is locked" },
        { "page limit reached", "database or disk is full" },
        { "disk full below the engine", "database or disk is full" },
        { "write error below the engine", "disk I/O error" },
        { "sync error below the engine", "disk I/O error" },
    };
    for (const auto &f : faults) {
        for (const bool stored : { false, true }) {
            for (const char *via : { "click", "ctrlS", "close" }) {
                QTest::addRow("%s, %s, %s", f.name, stored ? "stored note" : "new note", via)
                    << QString::fromLatin1(f.name) << QString::fromLatin1(f.says) << stored
                    << QString::fromLatin1(via);
            }
        }
    }
}

// Saving by switching notes, by Ctrl+S and by closing (the window's close calls SaveCurrentNote
// and stays open when it returns false) while the store refuses.
void TestFaults::savingFromEditorKeepsText()
{
    QFETCH(QString, fault);
    QFETCH(QString, engineSays);
    QFETCH(bool, storedNote);
    QFETCH(QString, via);

    const bool belowEngine = fault.endsWith(u"below the engine");
    NoteStore::OpenOptions options;
    options.busyTimeoutMs = 100;
    if (belowEngine)
        options.vfs = QString::fromLatin1(VfsName);
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error, options);
    QVERIFY2(h, qPrintable(error));

    if (storedNote)
        h->click(2);
    h->type(WorkText());
    const UnsavedWork work(*h);
    const int writesBefore = m_vfs.calls(FaultVfs::Op::Write);

    OtherProcess other;
    if (fault.startsWith(u"write lock"))
        QVERIFY2(other.hold(h->temp.path(), QStringLiteral("immediate")),
                 qPrintable(other.output()));
    else if (fault.startsWith(u"exclusive lock"))
        QVERIFY2(other.hold(h->temp.path(), QStringLiteral("exclusive")),
                 qPrintable(other.output()));
    else if (fault.startsWith(u"page limit")) {
        // The engine's page limit, set on the store's own connection at the size the file has.
        QString pages;
        QVERIFY(ExecOn(*h->store, QStringLiteral("PRAGMA page_count"), &pages));
        QVERIFY(ExecOn(*h->store, QStringLiteral("PRAGMA max_page_count = ") + pages));
    } else if (fault.startsWith(u"disk full"))
        m_vfs.failAfter(FaultVfs::Op::Write, 0, SQLITE_FULL);
    else if (fault.startsWith(u"write error"))
        m_vfs.failAfter(FaultVfs::Op::Write, 0, SQLITE_IOERR_WRITE);
    else if (fault.startsWith(u"sync error"))
        m_vfs.failAfter(FaultVfs::Op::Sync, 0, SQLITE_IOERR_FSYNC);

    const int refusedBefore = m_vfs.refused();
    const bool closed = h->saveBy(via);
    if (belowEngine)
        QVERIFY2(m_vfs.refused() > refusedBefore, "the fault never reached the store's files");
    if (via == u"close")
        QVERIFY(!closed);
    work.verifyKept(*h, engineSays);
    if (QTest::currentTestFailed())
        return;

    // The fault goes away.
    m_vfs.heal();
    if (fault.contains(u"another process"))
        QVERIFY2(other.release(), qPrintable(other.output()));
    if (fault.startsWith(u"page limit"))
        QVERIFY(ExecOn(*h->store, QStringLiteral("PRAGMA max_page_count = 1073741823")));
    QCOMPARE(Integrity(*h->store), QStringLiteral("ok"));
    QCOMPARE(h->storedKeys(), (QStringList { K1, K2, K3 }));
    QCOMPARE(h->storedText(K2), T2);

    // The next save stores the text, and the store's writes did pass through the layer.
    QVERIFY(h->saveBy(via));
    QCOMPARE(h->dialogs.messages.size(), 1);
    const QString key = storedNote ? K2 : KN;
    QCOMPARE(h->storedText(key), work.text);
    QCOMPARE(h->storedRows().size(), storedNote ? size_t(3) : size_t(4));
    if (via == u"click")
        QCOMPARE(h->editor.peek(), T3);
    if (belowEngine)
        QVERIFY(m_vfs.calls(FaultVfs::Op::Write) > writesBefore);

    // And it is on disk: a fresh open sees it.
    h->unwire();
    h->store = nullptr;
    auto again = OpenStoreOrNull(h->temp.path(), &error);
    QVERIFY2(again, qPrintable(error));
    std::optional<QString> stored;
    QVERIFY(ReadText(*again, key, stored));
    QCOMPARE(stored.value_or(QString()), work.text);
}

void TestFaults::failedWriteLeavesStoreWhole_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("which"); // FaultVfs::Op
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("engineSays");

    const struct
    {
        const char *name;
        FaultVfs::Op which;
        int code;
        const char *says;
    } faults[] = {
        { "write error", FaultVfs::Op::Write, SQLITE_IOERR_WRITE, "disk I/O error" },
        { "disk full", FaultVfs::Op::Write, SQLITE_FULL, "database or disk is full" },
        { "sync error", FaultVfs::Op::Sync, SQLITE_IOERR_FSYNC, "disk I/O error" },
    };
    for (const auto &f : faults) {
        for (const char *op : { "insert", "update", "big update", "delete" })
            QTest::addRow("%s, %s", op, f.name)
                << QString::fromLatin1(op) << int(f.which) << f.code << QString::fromLatin1(f.says);
    }
}

// SQLite's own way of testing I/O errors: the n-th write (or sync) of one save fails, for every
// n until the save needs fewer calls than that. Each refused save must leave the store whole
// and as it was, seen by the same connection and after a fresh open; the next save must work.
void TestFaults::failedWriteLeavesStoreWhole()
{
    QFETCH(QString, op);
    QFETCH(int, which);
    QFETCH(int, code);
    QFETCH(QString, engineSays);
    const auto kind = FaultVfs::Op(which);

    // A store of 30 notes, copied afresh for every n.
    const QString templatePath = m_templates.filePath(op + QStringLiteral(".mdb"));
    if (!QFile::exists(templatePath)) {
        QVERIFY(createEmptyStore(templatePath));
        QString error;
        auto store = OpenStoreOrNull(templatePath, &error);
        QVERIFY2(store, qPrintable(error));
        for (int i = 0; i < 30; ++i) {
            QVERIFY(store->InsertNote(QStringLiteral("note-%1.txt").arg(i, 2, 10, QChar(u'0')),
                                      QStringLiteral("note %1\r\n").arg(i).repeated(40 + i * 20)));
        }
    }
    const QString key = op == u"insert" ? QStringLiteral("new.txt") : QStringLiteral("note-07.txt");
    const QString newText
        = op == u"big update" ? QString(200000, u'b') : QStringLiteral("new text\r\n'quoted'");
    std::optional<QString> oldText;
    {
        QString error;
        auto store = OpenStoreOrNull(templatePath, &error);
        QVERIFY2(store, qPrintable(error));
        QVERIFY(ReadText(*store, key, oldText));
    }
    const auto save = [&](NoteStore &store) -> Result<> {
        const Result<StoredNote> stored = op == u"delete" ? Result<StoredNote>(StoredNote {})
            : op == u"insert"                             ? store.InsertNote(key, newText)
                                                          : store.UpdateNote(key, newText);
        if (!stored)
            return stored.error();
        return op == u"delete" ? store.DeleteNote(key) : Result<>();
    };
    const std::optional<QString> afterText
        = op == u"delete" ? std::nullopt : std::optional<QString>(newText);
    const auto textIn = [&](const NoteStore &store, std::optional<QString> &text) {
        return ReadText(store, key, text);
    };

    int refusals = 0;
    bool succeeded = false;
    for (int n = 0; n < 2000 && !succeeded; ++n) {
        const QString at = QStringLiteral("fault at call %1").arg(n);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("db.mdb"));
        QVERIFY(QFile::copy(templatePath, path));
        NoteStore::OpenOptions options;
        options.vfs = QString::fromLatin1(VfsName);
        QString error;
        auto store = OpenStoreOrNull(path, &error, options);
        QVERIFY2(store, qPrintable(at + u' ' + error));

        const int refusedBefore = m_vfs.refused();
        m_vfs.failAfter(kind, n, code);
        const auto s = save(*store);
        m_vfs.heal();
        std::optional<QString> text;
        if (s) {
            QCOMPARE(m_vfs.refused(), refusedBefore);
            succeeded = true;
        } else {
            ++refusals;
            QVERIFY2(m_vfs.refused() > refusedBefore, qPrintable(at + u' ' + s.error().detail));
            QVERIFY2(s.error().detail.contains(engineSays),
                     qPrintable(at + u' ' + s.error().detail));
            // As it was, through the same connection...
            QCOMPARE(Integrity(*store), QStringLiteral("ok"));
            QVERIFY(textIn(*store, text));
            QVERIFY2(text == oldText, qPrintable(at));
        }

        // ...and after a fresh open of the file.
        store.reset();
        auto fresh = OpenStoreOrNull(path, &error);
        QVERIFY2(fresh, qPrintable(at + u' ' + error));
        QCOMPARE(Integrity(*fresh), QStringLiteral("ok"));
        QVERIFY(textIn(*fresh, text));
        QVERIFY2(text == (s ? afterText : oldText), qPrintable(at));
        std::vector<NoteRow> rows;
        QVERIFY(ListRows(*fresh, rows));
        QCOMPARE(rows.size(), size_t(30 + (s && op == u"insert") - (s && op == u"delete")));

        if (!s) {
            // The next save, with the fault gone, stores it.
            const auto retry = save(*fresh);
            QVERIFY2(retry, qPrintable(at + u' ' + retry.error().detail));
            QVERIFY(textIn(*fresh, text));
            QVERIFY2(text == afterText, qPrintable(at));
        }
    }
    QVERIFY2(succeeded, "the save never got through");
    QVERIFY2(refusals > 0, "no call was ever refused");
    qInfo("%d positions refused", refusals);
}

void TestFaults::fullDiskTakesTextWithoutVersion_data()
{
    QTest::addColumn<int>("room"); // bytes a file may hold past the store's size; -1: none at all
    QTest::addColumn<bool>("saved");
    // The text takes 300 KB as UTF-16: room for it once, not twice.
    QTest::newRow("room for the text, not for its version") << 450 * 1024 << true;
    QTest::newRow("no room") << -1 << false;
}

// A disk that holds the new text but not the version of the replaced one beside it: the save
// still stores the text and says that it kept nothing; with no room for the text either it is
// refused as full and nothing changes.
void TestFaults::fullDiskTakesTextWithoutVersion()
{
    QFETCH(int, room);
    QFETCH(bool, saved);
    NoteStore::OpenOptions options;
    options.vfs = QString::fromLatin1(VfsName);
    const QString before = QStringLiteral("title\r\n") + QString(150000, u'a');
    QString error;
    const auto h = Harness::make({ { K1, before } }, &error, options);
    QVERIFY2(h, qPrintable(error));
    NoteStore &store = *h->store;
    const Result<std::optional<NoteBase>> base = store.readNote(K1, 0);
    QVERIFY(base && *base);
    const qint64 size = QFileInfo(h->temp.path()).size();
    m_vfs.limitFileSize(room < 0 ? 0 : size + room);
    const QString after = before + QStringLiteral(" and more");
    const Result<SavedNote> done = store.SaveNote(**base, after, QDateTime::currentDateTime());
    m_vfs.heal();
    QCOMPARE(bool(done), saved);
    QCOMPARE(h->storedText(K1), saved ? after : before);
    const Result<std::vector<NoteVersion>> versions = store.listVersions(K1);
    QVERIFY(versions);
    QCOMPARE(versions->size(), size_t(0));
    if (saved) {
        const std::optional<Error> notKept = store.takeKeepFailure();
        QVERIFY(notKept);
        QCOMPARE(notKept->refusal, Error::Refusal::DiskFull);
    } else {
        QCOMPARE(done.error().refusal, Error::Refusal::DiskFull);
    }
}

void TestFaults::commitSyncsJournalFolder_data()
{
    QTest::addColumn<bool>("wal");
    QTest::newRow("rollback journal") << false;
    QTest::newRow("write-ahead log") << true;
}

// In a rollback-journal store the commit is the journal's removal: a save reported done must
// not come back after a power cut, so the folder is synced after it. A write-ahead log has no
// journal to remove and keeps its own setting.
void TestFaults::commitSyncsJournalFolder()
{
    QFETCH(bool, wal);

    NoteStore::OpenOptions options;
    options.vfs = QString::fromLatin1(VfsName);
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error, options, false);
    QVERIFY2(h, qPrintable(error));
    QString mode;
    if (wal)
        QVERIFY(ExecOn(*h->store, QStringLiteral("PRAGMA journal_mode = WAL"), &mode));
    QVERIFY2(h->build(), qPrintable(h->buildError));
    QVERIFY(ExecOn(*h->store, QStringLiteral("PRAGMA journal_mode"), &mode));
    QCOMPARE(mode, wal ? u"wal"_qs : u"delete"_qs);

    h->click(2);
    h->type(u"kept"_qs);
    const int deletesBefore = m_vfs.deletes();
    const int syncedBefore = m_vfs.syncedDeletes();
    h->ctrlS();
    QCOMPARE(h->storedText(K2), T2 + u"kept"_qs);
    if (!wal) {
        QVERIFY(m_vfs.deletes() > deletesBefore);
        QCOMPARE(m_vfs.syncedDeletes() - syncedBefore, m_vfs.deletes() - deletesBefore);
    }
    QString synchronous;
    QVERIFY(ExecOn(*h->store, QStringLiteral("PRAGMA synchronous"), &synchronous));
    // FULL is 2, EXTRA 3.
    QCOMPARE(synchronous, wal ? u"2"_qs : u"3"_qs);
}

QTEST_GUILESS_MAIN(TestFaults)

void TestFaults::failedCheckIsNotDamage_data()
{
    QTest::addColumn<int>("after"); // reads that still succeed
    QTest::addColumn<int>("code"); // of every later read
    QTest::addColumn<bool>("damage");
    QTest::addColumn<bool>("told"); // that the store could not be checked
    for (const int after : { 0, 12 }) {
        const QByteArray at = after == 0 ? "first read" : "mid-check";
        QTest::newRow(at + ": disk full") << after << SQLITE_FULL << false << true;
        QTest::newRow(at + ": no memory") << after << SQLITE_IOERR_NOMEM << false << true;
        QTest::newRow(at + ": read error") << after << SQLITE_IOERR_READ << false << true;
        QTest::newRow(at + ": busy") << after << SQLITE_BUSY << false << false;
        QTest::newRow(at + ": corrupt") << after << SQLITE_CORRUPT << true << false;
    }
}

// The background check says the store is damaged, and stops its saves, only for what the engine
// found wrong in the file; a check that could not read it (a full disk, no memory, an I/O error,
// a lock) is tried again, said once when it keeps failing, and saving goes on.
void TestFaults::failedCheckIsNotDamage()
{
    QFETCH(int, after);
    QFETCH(int, code);
    QFETCH(bool, damage);
    QFETCH(bool, told);
    NoteStore::OpenOptions options;
    options.vfs = QString::fromLatin1(VfsName);
    options.busyTimeoutMs = 100;
    std::vector<Seed> seeds;
    for (int i = 0; i < 50; ++i)
        seeds.push_back({ QStringLiteral("note-%1.txt").arg(i, 4, 10, QChar(u'0')), WorkText() });
    QString error;
    const auto h = Harness::make(seeds, &error, options);
    QVERIFY2(h, qPrintable(error));
    DamageCheck &check = h->session->damageCheck();
    check.setRetryAfterFailure(std::chrono::milliseconds(50));
    QSignalSpy unchecked(&check, &DamageCheck::unchecked);
    m_vfs.failAfter(FaultVfs::Op::Read, after, code);
    const auto heal = qScopeGuard([this] { m_vfs.heal(); });
    h->session->checkStoreInBackground();
    if (damage) {
        QTRY_VERIFY_WITH_TIMEOUT(check.done(), 10000);
        m_vfs.heal();
        QVERIFY(check.damage());
        QTRY_COMPARE(h->dialogs.errors.size(), 1);
        QCOMPARE(h->dialogs.errors.first().kind, Error::Kind::StoreDamaged);
        return;
    }
    // Said once however often it is tried again; a lock is waited out without a word.
    if (told)
        QTRY_COMPARE_WITH_TIMEOUT(unchecked.size(), 1, 10000);
    QTest::qWait(told ? 300 : 3000);
    QCOMPARE(unchecked.size(), told ? 1 : 0);
    QVERIFY(!check.done());
    QVERIFY(!check.damage());
    QCOMPARE(h->dialogs.errors.size(), told ? 1 : 0);
    if (told) {
        const Error said = h->dialogs.errors.first();
        QCOMPARE(said.kind, Error::Kind::StoreUnchecked);
        QCOMPARE(said.refusal,
                 code == SQLITE_FULL              ? Error::Refusal::DiskFull
                     : code == SQLITE_IOERR_NOMEM ? Error::Refusal::NoMemory
                                                  : Error::Refusal::DiskError);
    }
    const qsizetype toldBefore = h->dialogs.errors.size();

    m_vfs.heal();
    h->click(1);
    h->type(QStringLiteral("saved"));
    h->ctrlS();
    QCOMPARE(h->dialogs.errors.size(), toldBefore);
    QVERIFY(!h->pub->isDirty());
    QTRY_VERIFY_WITH_TIMEOUT(check.done(), 10000);
    QVERIFY(!check.damage());
    QCOMPARE(h->dialogs.errors.size(), toldBefore);
}

#include "tst_faults.moc"
