// What a save trusts about the store, tried on real faults: another program writing the loaded
// note's row, text columns that turn text into numbers, two rows under one key, a damaged table
// page behind the list's index, a store the user may only read.

#include "faultvfs.h"
#include "find/findservice.h"
#include "harness.h"
#include "otherprocess.h"
#include "store/spacereturn.h"
#include "storeprobe.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::test;
using namespace Qt::StringLiterals;

namespace {

using Kind = Error::Kind;

// The table as an older tool may have made it: declared types of its own, no unique index.
QString TableSql(const QString &titleType, const QString &moreType)
{
    return QStringLiteral("CREATE TABLE allfiles (f_filename TEXT NOT NULL, f_title %1, f_more %2, "
                          "f_istop INTEGER NOT NULL DEFAULT 0, f_tag TEXT NOT NULL DEFAULT '')")
        .arg(titleType, moreType);
}

// A harness on a store whose table is made by sql (statements split at ';'), seeds inserted after.
std::unique_ptr<Harness> MakeWithTable(const QString &sql, const std::vector<Seed> &seeds,
                                       QString *error, const NoteStore::OpenOptions &options = {})
{
    std::unique_ptr<Harness> h = Harness::make({}, error, options, false);
    if (!h)
        return nullptr;
    QStringList statements { QStringLiteral("DROP TABLE allfiles") };
    statements += sql.split(u';', Qt::SkipEmptyParts);
    for (const QString &statement : statements) {
        if (!h->temp.exec(statement)) {
            *error = h->temp.lastError;
            return nullptr;
        }
    }
    for (const Seed &seed : seeds) {
        if (!h->temp.exec(QStringLiteral("INSERT INTO allfiles (f_filename, f_title, f_more) "
                                         "VALUES ('%1', '%2', '%3')")
                              .arg(seed.key, seed.text.section(u'\r', 0, 0), seed.text))) {
            *error = h->temp.lastError;
            return nullptr;
        }
    }
    if (!h->build()) {
        *error = h->buildError;
        return nullptr;
    }
    return h;
}

QList<Kind> Kinds(const std::vector<Error> &errors)
{
    QList<Kind> kinds;
    for (const Error &e : errors)
        kinds << e.kind;
    return kinds;
}

int RowTitled(const Harness &h, const QString &title)
{
    for (int row = 1; row <= h.model().count(); ++row) {
        if (h.model().title(row) == title)
            return row;
    }
    return 0;
}

// A store of count notes of about 1.5 KB each, each note's text unique.
QString BigText(int i)
{
    return QStringLiteral("note %1\r\n").arg(i)
        + QStringLiteral("line of note %1 ").arg(i).repeated(50);
}

} // namespace

class TestStoreGuards : public QObject
{
    Q_OBJECT
private slots:
    void changedBehindOurBack_data();
    void changedBehindOurBack();
    void numericColumns_data();
    void numericColumns();
    void duplicatedKeys();
    void damagedTablePage();
    void damageCheckYieldsToSaves();
    void spaceGivenBackAfterEmptyingTrash();
    void findReadsThroughTheStoresVfs();
    void readOnlyStore_data();
    void readOnlyStore();
};

void TestStoreGuards::changedBehindOurBack_data()
{
    QTest::addColumn<QString>("otherSql"); // what another program does to the loaded note K2
    QTest::addColumn<QString>("theirs"); // what K2 holds after it
    QTest::newRow("text rewritten")
        << "UPDATE allfiles SET f_more = 'theirs' WHERE f_filename = '2009-06-22-08-00-00.txt'"
        << "theirs";
    QTest::newRow("row deleted and made again")
        << "DELETE FROM allfiles WHERE f_filename = '2009-06-22-08-00-00.txt'; INSERT INTO "
           "allfiles VALUES ('2009-06-22-08-00-00.txt', 'x', 'made again', 0, '')"
        << "made again";
}

// The window saves over what the other program stored only if the row still holds what the
// window loaded; otherwise the editor's text becomes a new note and both texts are kept.
void TestStoreGuards::changedBehindOurBack()
{
    QFETCH(QString, otherSql);
    QFETCH(QString, theirs);
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));
    h->run(QStringLiteral("click:2 type:!"));
    QCOMPARE(h->pub->curFile(), K2);

    OtherProcess other;
    QVERIFY2(other.start({ QStringLiteral("exec"), h->temp.path(), otherSql }, "done\n"),
             qPrintable(other.output()));

    h->ctrlS();
    QCOMPARE(h->storedText(K2), theirs);
    QCOMPARE(h->storedText(KN), T2 + u'!');
    QCOMPARE(h->dialogs.errors.size(), 1);
    QCOMPARE(h->dialogs.errors.first().kind, Kind::SavedAsNewNote);
    QCOMPARE(h->dialogs.errors.first().note, K2);
    QCOMPARE(h->dialogs.errors.first().detail, KN);
    QCOMPARE(h->pub->curFile(), KN);
    QVERIFY(!h->pub->isDirty());

    // The new note is now the window's own: the next save updates it, K2 stays theirs.
    h->run(QStringLiteral("type:? ctrlS"));
    QCOMPARE(h->storedText(KN), T2 + QStringLiteral("!?"));
    QCOMPARE(h->storedText(K2), theirs);
    QCOMPARE(h->dialogs.errors.size(), 1);
    QCOMPARE(h->storedKeys().size(), 4);
}

void TestStoreGuards::numericColumns_data()
{
    QTest::addColumn<QString>("titleType");
    QTest::addColumn<QString>("moreType");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("warned"); // the columns the start-up names, with their types
    QTest::addColumn<bool>("saved");
    QTest::newRow("MEMO text, 007") << "TEXT"
                                    << "MEMO"
                                    << "007"
                                    << "f_more MEMO" << false;
    QTest::newRow("NUMERIC title, 1.50") << "NUMERIC"
                                         << "TEXT"
                                         << "1.50"
                                         << "f_title NUMERIC" << false;
    QTest::newRow("DATETIME both, 1e3") << "DATETIME"
                                        << "DATETIME"
                                        << "1e3"
                                        << "f_title DATETIME, f_more DATETIME" << false;
    // Text that reads back as sent is stored, whatever the column.
    QTest::newRow("MEMO text, words") << "TEXT"
                                      << "MEMO"
                                      << "hello\r\n007x"
                                      << "f_more MEMO" << true;
    QTest::newRow("TEXT columns, 007") << "TEXT"
                                       << "TEXT"
                                       << "007"
                                       << "" << true;
}

// A column with numeric affinity stores "007" as 7: that save is refused and rolled back, the text
// kept unsaved, and the start-up names the column.
void TestStoreGuards::numericColumns()
{
    QFETCH(QString, titleType);
    QFETCH(QString, moreType);
    QFETCH(QString, typed);
    QFETCH(QString, warned);
    QFETCH(bool, saved);
    QString error;
    const auto h = MakeWithTable(TableSql(titleType, moreType), {}, &error);
    QVERIFY2(h, qPrintable(error));
    const std::vector<Error> &warnings = h->session->warnings();
    if (warned.isEmpty()) {
        QVERIFY(warnings.empty());
    } else {
        QCOMPARE(Kinds(warnings), QList<Kind> { Kind::StoreColumnsNotText });
        QCOMPARE(warnings.front().detail, warned);
    }

    h->type(typed);
    h->ctrlS();
    if (saved) {
        QVERIFY2(h->dialogs.errors.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
        QCOMPARE(h->storedText(KN), typed);
        QVERIFY(!h->pub->isDirty());
        return;
    }
    QCOMPARE(h->dialogs.errors.size(), 1);
    QCOMPARE(h->dialogs.errors.first().kind, Kind::NoteSave);
    QCOMPARE(h->dialogs.errors.first().cause, Kind::SaveNotVerified);
    QVERIFY(h->storedKeys().isEmpty());
    QVERIFY(h->pub->isDirty());
    QCOMPARE(h->pub->curFile(), QString());
    QCOMPARE(h->editor.peek(), typed);
}

// Without the unique index two rows may share a key: each row shown loads its own text, a save
// or a delete changes only that row, and the start-up names the key.
void TestStoreGuards::duplicatedKeys()
{
    const auto dup = QStringLiteral("dup.txt");
    QString error;
    const auto h = MakeWithTable(
        TableSql(QStringLiteral("TEXT"), QStringLiteral("TEXT")),
        { { dup, QStringLiteral("alpha\r\n1") }, { dup, QStringLiteral("beta\r\n2") }, { K1, T1 } },
        &error);
    QVERIFY2(h, qPrintable(error));
    QCOMPARE(Kinds(h->session->warnings()), QList<Kind> { Kind::StoreDuplicateKeys });
    QCOMPARE(h->session->warnings().front().detail, dup);

    for (const QString &title : { QStringLiteral("beta"), QStringLiteral("alpha") }) {
        h->click(RowTitled(*h, title));
        QCOMPARE(h->editor.peek(),
                 title + (title == u"beta" ? QStringLiteral("\r\n2") : QStringLiteral("\r\n1")));
    }
    h->click(RowTitled(*h, QStringLiteral("beta")));
    h->run(QStringLiteral("type:! ctrlS"));
    QVERIFY2(h->dialogs.errors.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
    QStringList texts;
    h->temp.store.reset();
    QVERIFY(WithConnection(h->temp.path(), [&](QSqlDatabase &db) {
        QSqlQuery q(QStringLiteral("SELECT f_more FROM allfiles WHERE f_filename = 'dup.txt' "
                                   "ORDER BY f_more"),
                    db);
        while (q.next())
            texts << q.value(0).toString();
        return true;
    }));
    QCOMPARE(texts, QStringList({ u"alpha\r\n1"_s, u"beta\r\n2!"_s }));

    h->dialogs.answers << true;
    h->pub->DeleteCommand();
    QCOMPARE(h->model().count(), 2);
    h->click(RowTitled(*h, QStringLiteral("alpha")));
    QCOMPARE(h->editor.peek(), QStringLiteral("alpha\r\n1"));
}

// One table page overwritten: the list (read from the index) opens as before, the background
// check finds the damage, the user hears it, and from then on nothing is written.
void TestStoreGuards::damagedTablePage()
{
    QString error;
    std::vector<Seed> seeds;
    for (int i = 0; i < 300; ++i)
        seeds.push_back({ QStringLiteral("note-%1.txt").arg(i, 4, 10, QChar(u'0')), BigText(i) });
    auto h = Harness::make(seeds, &error, {}, false);
    QVERIFY2(h, qPrintable(error));
    h->temp.store.reset();
    h->store = nullptr;
    {
        // The page that holds note 150's text, found by its bytes.
        QFile f(h->temp.path());
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray bytes = f.readAll();
        const QString marker = QStringLiteral("line of note 150 ");
        const qsizetype at = bytes.indexOf(
            QByteArray(reinterpret_cast<const char *>(marker.utf16()), marker.size() * 2));
        QVERIFY(at > 0);
        const qint64 pageSize = 4096;
        QVERIFY(f.seek(at / pageSize * pageSize));
        QCOMPARE(f.write(QByteArray(pageSize, '\x5a')), pageSize);
    }
    QVERIFY2(h->build(), qPrintable(h->buildError));
    QCOMPARE(h->model().count(), 300);
    QVERIFY(h->session->warnings().empty());

    DamageCheck &check = h->session->damageCheck();
    QSignalSpy finished(&check, &DamageCheck::finished);
    check.start();
    QTRY_VERIFY_WITH_TIMEOUT(check.done(), 20000);
    QCOMPARE(finished.size(), 1);
    h->session->reportDamage();
    QCOMPARE(h->dialogs.errors.size(), 1);
    QCOMPARE(h->dialogs.errors.first().kind, Kind::StoreDamaged);
    QVERIFY(!h->dialogs.errors.first().detail.isEmpty());
    const QByteArray damaged = FileDigest(h->temp.path());

    // What is whole still reads; nothing is written any more.
    h->click(RowTitled(*h, QStringLiteral("note 3")));
    QCOMPARE(h->editor.peek(), BigText(3));
    // The refused draft leaves the text in the editor, so the second save is of both.
    h->run(QStringLiteral("type:! ctrlS new type:fresh ctrlS"));
    QCOMPARE(h->dialogs.errors.size(), 4);
    QCOMPARE(h->editor.peek(), BigText(3) + QStringLiteral("!fresh"));
    for (int i = 1; i < 4; ++i)
        QCOMPARE(h->dialogs.errors.at(i).cause, Kind::StoreDamaged);
    QVERIFY(h->pub->isDirty());
    h->dialogs.answers << true;
    h->click(RowTitled(*h, QStringLiteral("note 4")));
    QCOMPARE(FileDigest(h->temp.path()), damaged);
}

// The check's read lock would make a save's commit wait and fail: saves made while it runs (on a
// store slow to read, so that it runs long) all succeed, and the check still ends, finding nothing.
void TestStoreGuards::damageCheckYieldsToSaves()
{
    FaultVfs vfs("slowreads");
    QVERIFY(vfs.registered());
    NoteStore::OpenOptions options;
    options.vfs = QString::fromStdString(vfs.name());
    options.busyTimeoutMs = 100;
    QString error;
    std::vector<Seed> seeds;
    for (int i = 0; i < 200; ++i)
        seeds.push_back({ QStringLiteral("note-%1.txt").arg(i, 4, 10, QChar(u'0')), BigText(i) });
    const auto h = Harness::make(seeds, &error, options);
    QVERIFY2(h, qPrintable(error));
    // Some hundred pages at 10 ms each: the check runs for seconds.
    vfs.slowReads(10000);

    DamageCheck &check = h->session->damageCheck();
    QSignalSpy finished(&check, &DamageCheck::finished);
    check.start();
    for (int save = 0; save < 4; ++save) {
        // Past the check's quiet spell, so that it is reading when the save comes.
        QTest::qWait(450);
        h->type(QString::number(save));
        h->ctrlS();
        QVERIFY2(h->dialogs.errors.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
        QVERIFY(!h->pub->isDirty());
    }
    QVERIFY(!check.done());
    QTRY_VERIFY_WITH_TIMEOUT(check.done(), 30000);
    QCOMPARE(finished.size(), 1);
    vfs.slowReads(0);
    h->session->reportDamage();
    QVERIFY(h->dialogs.errors.isEmpty());
    QCOMPARE(h->storedText(KN), QStringLiteral("0123"));
}

// Find's own read connection reaches the file the way the store's does: through its VFS.
void TestStoreGuards::findReadsThroughTheStoresVfs()
{
    FaultVfs vfs("findreads");
    QVERIFY(vfs.registered());
    TempStore temp;
    QVERIFY2(temp.create(), qPrintable(temp.lastError));
    QVERIFY(temp.store->InsertNote(K1, T1));
    NoteStore::OpenOptions options;
    options.vfs = QString::fromStdString(vfs.name());
    NoteStore *store = temp.open(options);
    QVERIFY2(store, qPrintable(temp.lastError));

    const int opensBefore = vfs.opens();
    FindService find(*store);
    QSignalSpy answered(&find, &FindService::resultsReady);
    find.find(QStringLiteral("ccc"));
    const auto answer = [&] {
        return answered.isEmpty() ? FindResults() : answered.last().at(0).value<FindResults>();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty() && !answer().building, 20000);
    QCOMPARE(answer().error.kind, Kind::None);
    QCOMPARE(answer().count, qsizetype(1));
    QVERIFY(vfs.opens() > opensBefore);
}

void TestStoreGuards::readOnlyStore_data()
{
    QTest::addColumn<QString>("fileMode");
    QTest::addColumn<QString>("folderMode");
    QTest::newRow("file not writable") << "444"
                                       << "777";
    QTest::newRow("folder not writable") << "666"
                                         << "555";
}

// As a user without write permission sees it (root ignores modes, so a root test runs the store
// as nobody): the store opens with the warning, and a save is refused and writes nothing. The
// helper and the store sit in a scratch folder of their own that the user nobody can reach,
// unlike a clone in a 0700 home.
void TestStoreGuards::readOnlyStore()
{
    QFETCH(QString, fileMode);
    QFETCH(QString, folderMode);
    QTemporaryDir scratch;
    QVERIFY2(scratch.isValid(), qPrintable(scratch.errorString()));
    const QString helper = scratch.filePath(QStringLiteral("storechild"));
    const QString folder = scratch.filePath(QStringLiteral("store"));
    const QString store = folder + QStringLiteral("/db.mdb");
    QVERIFY(QFile::copy(QStringLiteral(STORECHILD_PATH), helper));
    QVERIFY(QDir().mkdir(folder));
    {
        TempStore temp;
        QVERIFY2(temp.create(), qPrintable(temp.lastError));
        QVERIFY(temp.store->InsertNote(K1, T1));
        temp.store.reset();
        QVERIFY(QFile::copy(temp.path(), store));
    }
    const auto chmod = [](const QString &mode, const QString &path) {
        return QProcess::execute(QStringLiteral("chmod"), { mode, path }) == 0;
    };
    QVERIFY(chmod(QStringLiteral("755"), scratch.path()));
    QVERIFY(chmod(QStringLiteral("755"), helper));
    QVERIFY(chmod(fileMode, store));
    QVERIFY(chmod(folderMode, folder));
    const auto restore = qScopeGuard([&] { chmod(QStringLiteral("700"), folder); });
    const QByteArray before = FileDigest(store);

    QProcess child;
    child.setWorkingDirectory(scratch.path());
    QStringList args { QStringLiteral("open"), store };
    if (::geteuid() == 0) {
        args = QStringList { QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                             helper }
            + args;
        child.start(QStringLiteral("runuser"), args);
    } else {
        child.start(helper, args);
    }
    QVERIFY2(child.waitForFinished(20000), qPrintable(child.errorString()));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(out == QStringLiteral("warning %1\nrefused\n").arg(int(Kind::StoreReadOnly)),
             qPrintable(QStringLiteral("output: '%1', exit code %2, stderr: %3")
                            .arg(out)
                            .arg(child.exitCode())
                            .arg(err)));
    QCOMPARE(FileDigest(store), before);
}

QTEST_GUILESS_MAIN(TestStoreGuards)
// Emptying a large trash gives its pages back to the file system (the store has no auto-vacuum,
// so a VACUUM in the background), and saves made while it runs, on a store slow to read so that
// it runs long, all succeed within a short busy wait.
void TestStoreGuards::spaceGivenBackAfterEmptyingTrash()
{
    FaultVfs vfs("slowvacuum");
    QVERIFY(vfs.registered());
    NoteStore::OpenOptions options;
    options.vfs = QString::fromStdString(vfs.name());
    options.busyTimeoutMs = 100;
    QString error;
    std::vector<Seed> seeds;
    // Some megabytes, past the least a VACUUM is worth.
    for (int i = 0; i < 300; ++i)
        seeds.push_back(
            { QStringLiteral("note-%1.txt").arg(i, 4, 10, QChar(u'0')), BigText(i).repeated(8) });
    const auto h = Harness::make(seeds, &error, options);
    QVERIFY2(h, qPrintable(error));
    for (int i = 10; i < 300; ++i)
        QVERIFY(h->store->DeleteNote(seeds[size_t(i)].key));
    const qint64 full = QFileInfo(h->temp.path()).size();
    QVERIFY(h->store->EmptyTrash());
    QVERIFY(h->store->spaceReturn());
    vfs.slowReads(20000);
    for (int save = 0; save < 4; ++save) {
        // Past the quiet spell before the work starts, so that it is under way when a save comes.
        QTest::qWait(450);
        h->type(QString::number(save));
        h->ctrlS();
        QVERIFY2(h->dialogs.errors.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
        QVERIFY(!h->pub->isDirty());
    }
    QTRY_VERIFY_WITH_TIMEOUT(h->store->spaceReturn()->idle(), 60000);
    vfs.slowReads(0);
    QVERIFY(h->store->spaceReturn()->pagesReturned() > 0);
    const qint64 after = QFileInfo(h->temp.path()).size();
    QVERIFY2(after * 4 < full, qPrintable(QStringLiteral("%1 of %2 bytes").arg(after).arg(full)));
    QCOMPARE(Integrity(*h->store), QStringLiteral("ok"));
    QCOMPARE(h->storedText(KN), QStringLiteral("0123"));
    QCOMPARE(h->storedKeys().size(), 11);
}

#include "tst_storeguards.moc"
