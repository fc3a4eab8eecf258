// The daily verified copy: writing and checking a copy, the rotation over faked days, and putting
// a copy's notes back, on real stores in temporary folders.

#include "store/backupcopy.h"
#include "store/backupfolder.h"
#include "store/dailybackup.h"
#include "store/notekey.h"
#include "tempstore.h"

#include <QFile>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace tavrin;
using tavrin::test::TempStore;

namespace {

// Every note as key → text.
QMap<QString, QString> Notes(const NoteStore &store)
{
    // Failures end up in the map as marker entries, so a comparison with a map of real notes shows
    // them as a difference instead of stopping here.
    QMap<QString, QString> notes;
    std::vector<NoteRow> rows;
    if (!test::ListRows(store, rows))
        return { { QStringLiteral("<error>"), {} } };
    for (const NoteRow &row : rows) {
        std::optional<QString> text;
        test::ReadText(store, row.key, text);
        notes.insert(row.key, text.value_or(QStringLiteral("<none>")));
    }
    return notes;
}

// The permission bits of path itself: lstat does not follow a link, and the mask drops the file
// type. A path that cannot be looked up gives -1, which equals no mode.
int Mode(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

// One request, waited for. The outcome comes queued to this thread, as it does to the window.
BackupOutcome Backup(DailyBackup &backup, BackupOutcome::Why why, const QDateTime &now)
{
    std::optional<BackupOutcome> outcome;
    // The context of the connection. It is destroyed before outcome, which ends the connection, so
    // an outcome that comes after the time is up cannot write to a variable that is gone.
    QObject here;
    QObject::connect(&backup, &DailyBackup::finished, &here,
                     [&](const BackupOutcome &o) { outcome = o; });
    backup.request(why, now);
    // The wait runs this thread's event loop, which delivers the queued outcome and also fires the
    // timer of savesDuringTheCopy. After 20 s the caller gets an empty outcome, without a copy.
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 20000))
        return {};
    return *outcome;
}

// Splits at each single space and keeps empty parts, so a list written over several literals needs
// exactly one space between the last word of one and the first of the next.
QStringList Split(const char16_t *words)
{
    return QString::fromUtf16(words).split(u' ');
}

// Keeps the order of listCopies, so a comparison with these stamps checks the order too, newest
// first.
QStringList Stamps(const QString &folder)
{
    QStringList stamps;
    for (const backups::Copy &c : backups::listCopies(folder))
        stamps << c.stamp;
    return stamps;
}

} // namespace

class TestBackup : public QObject
{
    Q_OBJECT

private slots:
    void copyIsPrivateCheckedAndOncePerDay();
    void savesDuringTheCopy();
    void damagedCopyFailsItsCheck();
    void rotationOverFakedDays();
    void rotationKeeps_data();
    void rotationKeeps();
    void restorePutsTheCopysNotesBack();
    void folderThroughLinkRefused();
};

void TestBackup::copyIsPrivateCheckedAndOncePerDay()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    // Padded keys, k0000 to k0299, with text outside ASCII and CRLF line ends, so the comparison
    // with the copy would show any change of encoding or line ends.
    for (int i = 0; i < 300; ++i)
        QVERIFY(store->InsertNote(QStringLiteral("k%1").arg(i, 4, 10, QLatin1Char('0')),
                                  QStringLiteral("第 %1 篇\r\n").arg(i).repeated(40)));
    const QString folder = t.dir.filePath(QStringLiteral("backups/db.mdb-x"));
    DailyBackup backup(*store, folder);
    // The time is handed to each request and not read from the clock, so the names of the copies
    // are known beforehand.
    const QDateTime day(QDate(2027, 1, 4), QTime(9, 30));

    const BackupOutcome made = Backup(backup, BackupOutcome::Why::Daily, day);
    QVERIFY2(!made.error, made.error ? qPrintable(made.error->detail) : "");
    QVERIFY(made.copy);
    QCOMPARE(made.copy->path, folder + QStringLiteral("/2027-01-04.mdb"));
    QCOMPARE(made.notes, 300);
    QCOMPARE(Mode(folder), 0700);
    QCOMPARE(Mode(made.copy->path), 0600);
    // Counts the notes again from the file itself, apart from the number the outcome reported.
    QCOMPARE(backups::checkCopy(made.copy->path).value(), 300);
    // Nothing half-made is left beside it.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // The copy holds the store's notes exactly.
    QString error;
    std::unique_ptr<NoteStore> copy = test::OpenStoreOrNull(made.copy->path, &error);
    QVERIFY2(copy, qPrintable(error));
    QCOMPARE(Notes(*copy), Notes(*store));
    copy.reset();

    // Later the same day: no second copy; by hand there is one, named to the second.
    QVERIFY(store->InsertNote(QStringLiteral("k9999"), QStringLiteral("later")));
    // 9:30 and 3600 s make 10:30 on the same date: the daily request finds its copy made, while
    // the one by hand gets the stamp 2027-01-04-103000. Its 301 notes are the first 300 and k9999,
    // so it was taken from the store as it is now.
    QVERIFY(Backup(backup, BackupOutcome::Why::Daily, day.addSecs(3600)).alreadyMade);
    const BackupOutcome byHand = Backup(backup, BackupOutcome::Why::ByHand, day.addSecs(3600));
    QVERIFY(byHand.copy);
    QCOMPARE(byHand.copy->stamp, QStringLiteral("2027-01-04-103000"));
    QCOMPARE(byHand.notes, 301);
}

// Saves that keep coming while the copy is written reach it rather than make it start over: the
// copy ends, whole, with the store's notes of its last step.
void TestBackup::savesDuringTheCopy()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    std::vector<NewRow> rows;
    // Some tens of steps.
    for (int i = 0; i < 20000; ++i)
        rows.push_back({ {},
                         QDateTime(QDate(2020, 1, 1), QTime(0, 0)).addSecs(i),
                         {},
                         QStringLiteral("第 %1 篇\r\n").arg(i).repeated(60) });
    std::map<qint64, qint64> runs;
    // A call may store fewer rows than it was given. The span moves on by the number of keys
    // returned, so the next call begins at the first row not yet stored; each call has to store at
    // least one for the loop to end.
    for (std::span<const NewRow> left(rows); !left.empty();) {
        const auto keys = store->insertRows(left, 10000, runs);
        QVERIFY(keys);
        left = left.subspan(keys->size());
    }
    const QString folder = t.dir.filePath(QStringLiteral("b"));
    DailyBackup backup(*store, folder);
    // A save on every turn of the store thread's events.
    NoteBase base { NoteKey(QDateTime(QDate(2020, 1, 1), QTime(0, 0))), 0, {} };
    // The rows went in without a key, one second apart, so the first is found under the key made
    // from its time. Reading it back gives the base the first save starts from.
    const auto first = store->readNote(base.key, 0);
    QVERIFY(first && *first);
    base = **first;
    int saves = 0;
    QTimer saving;
    // Each save hands its base to the next, so they form one chain on one note. QVERIFY returns
    // from the lambda only: a failed save is recorded, but the test function goes on.
    connect(&saving, &QTimer::timeout, this, [&] {
        const Result<SavedNote> saved = store->SaveNote(
            base, QStringLiteral("save %1").arg(++saves), QDateTime::currentDateTime());
        QVERIFY(saved);
        base = saved->base;
    });
    // An interval of 0 fires whenever the event loop turns, which here happens inside the wait in
    // Backup.
    saving.start(0);
    const BackupOutcome made
        = Backup(backup, BackupOutcome::Why::Daily, QDateTime::currentDateTime());
    saving.stop();
    QVERIFY2(made.copy, made.error ? qPrintable(made.error->detail) : "no copy in 20 s");
    // Without several saves during the wait the test would pass and prove nothing about saves that
    // meet a copy.
    QVERIFY2(saves >= 3, qPrintable(QString::number(saves)));
    // The saves rewrite one note and add none, so the count stays that of the rows put in.
    QCOMPARE(made.notes, 20000);
    QString error;
    std::unique_ptr<NoteStore> copy = test::OpenStoreOrNull(made.copy->path, &error);
    QVERIFY2(copy, qPrintable(error));
    std::optional<QString> text;
    QVERIFY(test::ReadText(*copy, base.key, text));
    // Only the start is compared: saves can go on after the copy's last step, so which number it
    // holds is not known.
    QVERIFY2(text && text->startsWith(QStringLiteral("save ")),
             qPrintable(text.value_or(QString())));
}

void TestBackup::damagedCopyFailsItsCheck()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    for (int i = 0; i < 500; ++i)
        QVERIFY(store->InsertNote(QStringLiteral("k%1").arg(i), QStringLiteral("x").repeated(900)));
    const QString folder = t.dir.filePath(QStringLiteral("b"));
    // Needed before writeCopy, which makes no folders itself, as the end of this test checks.
    QVERIFY(backups::ensureFolder(folder));
    const QString path = folder + QStringLiteral("/2027-01-04.mdb");
    QVERIFY(backups::writeCopy(store->address(), path, [] { return true; }));

    // Pages in the middle of the table overwritten.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    // The bytes are overwritten in place, so the file keeps its length and its beginning; the
    // check has to read further in to notice.
    QVERIFY(f.seek(f.size() / 2));
    f.write(QByteArray(8192, '\x5a'));
    // Closing flushes the buffered bytes, so the check reads the damaged file.
    f.close();
    const Result<qint64> checked = backups::checkCopy(path);
    QVERIFY(!checked);
    QCOMPARE(checked.error().kind, Error::Kind::BackupCheckFailed);

    // A copy that cannot be written leaves nothing behind and says why.
    const Result<qint64> nowhere = backups::writeCopy(
        store->address(), t.dir.filePath(QStringLiteral("no/such/x.mdb")), [] { return true; });
    QVERIFY(!nowhere);
    QCOMPARE(nowhere.error().kind, Error::Kind::BackupFailed);
    QVERIFY(!QFileInfo::exists(t.dir.filePath(QStringLiteral("no"))));
}

void TestBackup::rotationOverFakedDays()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    // One note is enough, as the rotation goes by dates. The 65 daily requests each write a real
    // copy.
    QVERIFY(store->InsertNote(QStringLiteral("a"), QStringLiteral("a")));
    const QString folder = t.dir.filePath(QStringLiteral("b"));
    DailyBackup backup(*store, folder);
    // A start every day from 2026-11-01 to Monday 2027-01-04, and one by hand before the end.
    for (QDate d(2026, 11, 1); d <= QDate(2027, 1, 4); d = d.addDays(1)) {
        const BackupOutcome o
            = Backup(backup, BackupOutcome::Why::Daily, QDateTime(d, QTime(8, 0)));
        QVERIFY2(!o.error, o.error ? qPrintable(o.error->detail) : "");
        // This copy is kept beside the daily one of its date and takes none of the 7 daily places:
        // 11 stamps remain, 7 days, 2 more weeks, 1 more month and this one.
        if (d == QDate(2027, 1, 3))
            QVERIFY(Backup(backup, BackupOutcome::Why::ByHand, QDateTime(d, QTime(21, 5, 7))).copy);
    }
    // 7 days, the newest of 4 ISO weeks (to Sunday 01-03, 12-27, 12-20) and of 3 months.
    QCOMPARE(Stamps(folder),
             Split(u"2027-01-04 2027-01-03-210507 2027-01-03 2027-01-02 2027-01-01 2026-12-31 "
                   u"2026-12-30 2026-12-29 2026-12-27 2026-12-20 2026-11-30"));
}

void TestBackup::rotationKeeps_data()
{
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    QTest::addColumn<QStringList>("kept");
    // The periods overlap: January and December are covered by 01-04 and 12-31 among the 7 days,
    // so ten older month ends make up twelve months. 2026-01-31 is the first month end to go.
    QTest::newRow("a year and more of days")
        << QDate(2025, 10, 1) << QDate(2027, 1, 4)
        << Split(u"2027-01-04 2027-01-03 2027-01-02 2027-01-01 2026-12-31 2026-12-30 2026-12-29 "
                 u"2026-12-27 2026-12-20 2026-11-30 2026-10-31 2026-09-30 2026-08-31 2026-07-31 "
                 u"2026-06-30 2026-05-31 2026-04-30 2026-03-31 2026-02-28");
    // Four days are fewer than the seven daily places, so nothing is removed.
    QTest::newRow("fewer days than the daily ones")
        << QDate(2027, 1, 1) << QDate(2027, 1, 4)
        << Split(u"2027-01-04 2027-01-03 2027-01-02 2027-01-01");
}

void TestBackup::rotationKeeps()
{
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    QFETCH(QStringList, kept);
    // Made-up entries without a path or size: the choice is tested on dates and stamps alone, with
    // no files.
    std::vector<backups::Copy> copies;
    for (QDate d = first; d <= last; d = d.addDays(1))
        copies.push_back({ {}, d, backups::dailyStamp(d), 0 });
    QStringList gone;
    for (const backups::Copy &c : backups::toRemove(copies))
        gone << c.stamp;
    QStringList left;
    // The copies were added oldest first, so walking backwards gives the order of the expected
    // lists, newest first.
    for (auto c = copies.rbegin(); c != copies.rend(); ++c) {
        if (!gone.contains(c->stamp))
            left << c->stamp;
    }
    QCOMPARE(left, kept);
}

void TestBackup::restorePutsTheCopysNotesBack()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    QVERIFY(store->InsertNote(QStringLiteral("20240101120000"), QStringLiteral("甲\r\n一")));
    QVERIFY(store->InsertNote(QStringLiteral("20240101120001"), QStringLiteral("乙")));
    const QString folder = t.dir.filePath(QStringLiteral("b"));
    DailyBackup backup(*store, folder);
    const BackupOutcome before
        = Backup(backup, BackupOutcome::Why::Daily, QDateTime(QDate(2027, 1, 3), QTime(8, 0)));
    QVERIFY(before.copy);
    // Read before the changes below, so it is what the copy holds.
    const QMap<QString, QString> copied = Notes(*store);

    // Changed since: one gone, one edited, one new.
    QVERIFY(store->DeleteNote(QStringLiteral("20240101120000")));
    QVERIFY(store->UpdateNote(QStringLiteral("20240101120001"), QStringLiteral("乙改")));
    QVERIFY(store->InsertNote(QStringLiteral("20270104090000"), QStringLiteral("丙")));
    const QMap<QString, QString> changed = Notes(*store);
    // The undo: the store as it is now, copied first.
    const BackupOutcome undo
        = Backup(backup, BackupOutcome::Why::ByHand, QDateTime(QDate(2027, 1, 4), QTime(9, 0)));
    QVERIFY(undo.copy);

    const Result<qint64> restored = store->replaceNotesFrom(before.copy->path);
    QVERIFY2(restored, qPrintable(restored.error().detail));
    // The changed store also has two notes, so the count alone would not show that the right ones
    // came back; the comparison of keys and texts does.
    QCOMPARE(*restored, 2);
    QCOMPARE(Notes(*store), copied);
    QVERIFY(store->replaceNotesFrom(undo.copy->path));
    QCOMPARE(Notes(*store), changed);

    // A copy that is not whole changes nothing.
    QFile f(before.copy->path);
    // ReadWrite does not truncate: only the first 100 bytes are zeroed and the rest of the copy
    // stays.
    QVERIFY(f.open(QIODevice::ReadWrite));
    f.write(QByteArray(100, '\0'));
    f.close();
    const Result<qint64> refused = store->replaceNotesFrom(before.copy->path);
    QVERIFY(!refused);
    QCOMPARE(refused.error().kind, Error::Kind::BackupRestore);
    QCOMPARE(Notes(*store), changed);
}

void TestBackup::folderThroughLinkRefused()
{
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    // The link's target is a real folder, so a check that followed the link would find nothing
    // wrong; the refusal has to come from looking at the link itself.
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("tavrin/backups"))));
    const QString folder = dir.filePath(QStringLiteral("tavrin/backups/db.mdb-x"));
    QVERIFY(QFile::link(elsewhere, folder));
    const Result<QString> ensured = backups::ensureFolder(folder);
    QVERIFY(!ensured);
    QCOMPARE(ensured.error().kind, Error::Kind::BackupFolderUnusable);
}

// No display is needed, but the application object is: the waits in Backup run on its event loop.
QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
