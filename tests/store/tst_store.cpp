// The note store against real SQLite files.

#include "ownconnection.h"
#include "store/changefeed.h"
#include "store/engine.h"
#include "store/notekey.h"
#include "store/noterows.h"
#include "store/notestore.h"
#include "store/quoting.h"
#include "store/schema.h"
#include "store/title.h"
#include "storeprobe.h"
#include "tempstore.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using namespace tavrin;
using namespace Qt::StringLiterals;
using tavrin::test::FileDigest;
using tavrin::test::FolderEntries;
using tavrin::test::TempStore;

namespace {

std::vector<NoteRow> List(NoteStore &store)
{
    auto rows = test::ListNoteRows(store);
    if (!rows) {
        qWarning("%s", qPrintable(rows.error().detail));
        return {};
    }
    return std::move(*rows);
}

QString Text(NoteStore &store, const QString &key)
{
    const auto text = store.readNoteText(key);
    if (!text) {
        qWarning("%s", qPrintable(text.error().detail));
        return QStringLiteral("<error>");
    }
    return text->value_or(QStringLiteral("<none>"));
}

} // namespace

class TestStore : public QObject
{
    Q_OBJECT
private slots:
    void quoting_data();
    void quoting();
    void storedTitle_data();
    void storedTitle();
    void clockKey_data();
    void clockKey();
    void textRoundTrip_data();
    void textRoundTrip();
    void updateAndDelete();
    void missingKeyChangesNothing();
    void listOrder();
    void nullsReadAsEmpty();
    void sameSecondGetsNextFreeKey();
    void refusedStatementReportsEngineMessage();
    void openFailures_data();
    void openFailures();
    void openFailsWhileAnotherWriterHoldsTheStore();
    void emptyStoreStepNeverReplaces();
    void noteRows_data();
    void noteRows();
    void listWithHintReadsTheStore();
    void noteRowEditsMatchAPlainList();
    void listPlaceAndStamp();
    void changeFeed();
    void statementsKeptForReuse();
};

void TestStore::quoting_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("none") << QStringLiteral("abc") << QStringLiteral("abc");
    QTest::newRow("one") << QStringLiteral("it's") << QStringLiteral("it''s");
    QTest::newRow("edges") << QStringLiteral("'a'") << QStringLiteral("''a''");
    QTest::newRow("run") << QStringLiteral("'''") << QStringLiteral("''''''");
    QTest::newRow("empty") << QString() << QString();
}

void TestStore::quoting()
{
    QFETCH(QString, plain);
    QFETCH(QString, quoted);
    QCOMPARE(Quoted(plain), quoted);
    QCOMPARE(Unquoted(quoted), plain);
}

void TestStore::storedTitle_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    const QString crlf = QStringLiteral("\r\n");
    QTest::newRow("first line") << u"Shopping"_qs + crlf + u"milk"_qs << QStringLiteral("Shopping");
    QTest::newRow("CR at 3") << u"ab"_qs + crlf + u"c"_qs << QStringLiteral("ab");
    QTest::newRow("CR at 2") << u"a"_qs + crlf + u"bc"_qs << u"a"_qs + crlf + u"bc"_qs;
    QTest::newRow("CR at 1") << crlf + u"abc"_qs << crlf + u"abc"_qs;
    QTest::newRow("no CR") << QStringLiteral("abc") << QStringLiteral("abc");
    QTest::newRow("empty") << QString() << QString();
    // The rule looks at the quoted text, where one apostrophe counts two.
    QTest::newRow("lone apostrophe line") << u"'"_qs + crlf + u"x"_qs << QStringLiteral("'");
    QTest::newRow("it's fine") << u"it's fine"_qs + crlf + u"more"_qs
                               << QStringLiteral("it's fine");
    QTest::newRow("LF only") << QStringLiteral("ab\ncd") << QStringLiteral("ab\ncd");
}

void TestStore::storedTitle()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));

    const QString key = QStringLiteral("2009-06-21-12-46-24.txt");
    const auto inserted = store->InsertNote(key, text);
    QVERIFY(inserted);
    const QString stored = inserted->title;
    QCOMPARE(stored, title);
    const auto rows = List(*store);
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].title, title);
    QCOMPARE(Text(*store, key), text);

    // The store's shortcut agrees with the rule spelled out on the quoted text.
    QCOMPARE(stored, Unquoted(NoteTitle(Quoted(text))));
    QCOMPARE(tavrin::storedTitle(text), stored);

    const auto updated = store->UpdateNote(key, text + u"!"_qs);
    QVERIFY(updated);
    QCOMPARE(List(*store)[0].title, updated->title);
}

void TestStore::clockKey_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("key");
    QTest::newRow("afternoon") << QDateTime(QDate(2009, 6, 21), QTime(12, 46, 24))
                               << QStringLiteral("2009-06-21-12-46-24.txt");
    QTest::newRow("morning") << QDateTime(QDate(2009, 2, 1), QTime(9, 5, 3))
                             << QStringLiteral("2009-02-01-09-05-03.txt");
    QTest::newRow("midnight") << QDateTime(QDate(2024, 12, 31), QTime(0, 0, 0))
                              << QStringLiteral("2024-12-31-00-00-00.txt");
}

void TestStore::clockKey()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, key);
    QCOMPARE(NoteKey(time), key);
    QCOMPARE(NoteKey(time).size(), ClockKeyLength);
}

void TestStore::textRoundTrip_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("chinese, emoji, tab, nbsp")
        << QStringLiteral("2020-01-01-00-00-00.txt")
        << QStringLiteral("中文笔记\r\n\t缩进 😀 x\u00a0y\r\n\r\n末行\u2028");
    QTest::newRow("apostrophes everywhere")
        << QStringLiteral("it's.txt") << QStringLiteral("'it''s'\r\n'");
    QTest::newRow("SQL as text") << QStringLiteral("x'); DROP TABLE allfiles;--")
                                 << QStringLiteral("x'); DROP TABLE allfiles;--");
    QTest::newRow("empty text") << QStringLiteral("2020-01-01-00-00-01.txt") << QString();
}

void TestStore::textRoundTrip()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));

    const auto s = store->InsertNote(key, text);
    QVERIFY2(s, qPrintable(s.error().detail));
    QCOMPARE(Text(*store, key), text.isNull() ? QStringLiteral("") : text);
    const auto rows = List(*store);
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].key, key);
    const auto exists = store->keyExists(key);
    QVERIFY(exists);
    QVERIFY(*exists);

    // Nothing is stored as Null, and the table survived whatever the text said.
    QCOMPARE(test::RowsOn(*store,
                          QStringLiteral("SELECT count(*) FROM allfiles WHERE f_title IS NULL OR "
                                         "f_more IS NULL OR f_tag IS NULL OR f_istop <> 0")),
             QStringList { QStringLiteral("0") });
}

void TestStore::updateAndDelete()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    const QString a = QStringLiteral("2020-01-01-00-00-00.txt");
    const QString b = QStringLiteral("2020-01-01-00-00-01.txt");
    QVERIFY(store->InsertNote(a, QStringLiteral("A")));
    QVERIFY(store->InsertNote(b, QStringLiteral("B")));

    QVERIFY(store->UpdateNote(a, QStringLiteral("A2\r\nbody")));
    QCOMPARE(Text(*store, a), QStringLiteral("A2\r\nbody"));
    QCOMPARE(Text(*store, b), QStringLiteral("B"));

    QVERIFY(store->DeleteNote(b));
    auto rows = List(*store);
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].key, a);
    QCOMPARE(rows[0].title, QStringLiteral("A2"));

    QVERIFY(store->deleteAll());
    QVERIFY(List(*store).empty());
}

void TestStore::missingKeyChangesNothing()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    const QString a = QStringLiteral("2020-01-01-00-00-00.txt");
    QVERIFY(store->InsertNote(a, QStringLiteral("A")));
    QVERIFY(store->UpdateNote(QStringLiteral("nope.txt"), QStringLiteral("X")));
    QVERIFY(store->DeleteNote(QStringLiteral("nope.txt")));
    const auto text = store->readNoteText(QStringLiteral("nope.txt"));
    QVERIFY(text);
    QVERIFY(!*text);
    const auto rows = List(*store);
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(Text(*store, a), QStringLiteral("A"));
}

void TestStore::listOrder()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    for (const char *key :
         { "2009-06-21-12-46-24.txt", "2010-01-01-00-00-00.txt", "2009-06-21-12-46-25.txt" })
        QVERIFY(store->InsertNote(QString::fromLatin1(key), QString::fromLatin1(key)));
    QVERIFY(t.exec(QStringLiteral("INSERT INTO allfiles (f_filename, f_istop) "
                                  "VALUES ('2000-01-01-00-00-00.txt', 1)")));
    QStringList keys;
    for (const NoteRow &row : List(*store))
        keys << row.key;
    QCOMPARE(keys,
             QStringList({ u"2000-01-01-00-00-00.txt"_qs, u"2010-01-01-00-00-00.txt"_qs,
                           u"2009-06-21-12-46-25.txt"_qs, u"2009-06-21-12-46-24.txt"_qs }));
}

void TestStore::nullsReadAsEmpty()
{
    // A store made by other means: no constraints, no indexes, Nulls.
    TempStore t;
    QVERIFY(t.exec(QStringLiteral("CREATE TABLE allfiles (f_filename TEXT, f_title TEXT, "
                                  "f_more TEXT, f_istop INTEGER, f_tag TEXT)")));
    QVERIFY(t.exec(QStringLiteral("INSERT INTO allfiles VALUES ('k.txt', NULL, NULL, NULL, "
                                  "NULL)")));
    NoteStore *store = t.open();
    QVERIFY2(store, qPrintable(t.lastError));
    const auto rows = List(*store);
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].key, QStringLiteral("k.txt"));
    QVERIFY(rows[0].title.isEmpty());
    QCOMPARE(Text(*store, QStringLiteral("k.txt")), QStringLiteral(""));
    QVERIFY(store->UpdateNote(QStringLiteral("k.txt"), QStringLiteral("now")));
    QCOMPARE(Text(*store, QStringLiteral("k.txt")), QStringLiteral("now"));
}

void TestStore::sameSecondGetsNextFreeKey()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    const QDateTime now(QDate(2009, 6, 21), QTime(12, 46, 59));
    const auto first = store->newClockKey(now);
    QVERIFY(first);
    QCOMPARE(*first, QStringLiteral("2009-06-21-12-46-59.txt"));
    QVERIFY(store->InsertNote(*first, QStringLiteral("one")));
    const auto second = store->newClockKey(now);
    QVERIFY(second);
    QCOMPARE(*second, QStringLiteral("2009-06-21-12-47-00.txt"));
    QVERIFY(store->InsertNote(*second, QStringLiteral("two")));
    const auto third = store->newClockKey(now);
    QVERIFY(third);
    QCOMPARE(*third, QStringLiteral("2009-06-21-12-47-01.txt"));

    // Updating one of them leaves the other alone.
    QVERIFY(store->UpdateNote(*first, QStringLiteral("one+")));
    QCOMPARE(Text(*store, *second), QStringLiteral("two"));
}

void TestStore::refusedStatementReportsEngineMessage()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    QVERIFY(store->InsertNote(QStringLiteral("a.txt"), QStringLiteral("kept")));
    QVERIFY(t.exec(QStringLiteral("CREATE TRIGGER no_writes BEFORE UPDATE ON allfiles BEGIN "
                                  "SELECT RAISE(ABORT, 'writes refused here'); END")));
    QVERIFY(t.exec(QStringLiteral("CREATE TRIGGER no_inserts BEFORE INSERT ON allfiles BEGIN "
                                  "SELECT RAISE(ABORT, 'inserts refused here'); END")));
    auto s = store->UpdateNote(QStringLiteral("a.txt"), QStringLiteral("lost?"));
    QVERIFY(!s);
    QVERIFY2(s.error().detail.contains(u"writes refused here"_qs), qPrintable(s.error().detail));
    QCOMPARE(s.error().path, t.path());
    s = store->InsertNote(QStringLiteral("b.txt"), QStringLiteral("x"));
    QVERIFY(!s);
    QVERIFY2(s.error().detail.contains(u"inserts refused here"_qs), qPrintable(s.error().detail));
    QCOMPARE(Text(*store, QStringLiteral("a.txt")), QStringLiteral("kept"));
    QCOMPARE(List(*store).size(), size_t(1));
}

void TestStore::openFailures_data()
{
    QTest::addColumn<QByteArray>("setup"); // how the file at the store's path is made
    QTest::addColumn<Error::Kind>("expected");
    QTest::addColumn<QString>("detail"); // a piece of the engine's text, or what is missing
    using K = Error::Kind;
    QTest::newRow("missing") << QByteArray("missing") << K::StoreMissing << QString();
    QTest::newRow("folder") << QByteArray("folder") << K::StoreNotAFile << QString();
    QTest::newRow("empty file") << QByteArray("empty") << K::StoreWithoutTable << QString();
    QTest::newRow("text file") << QByteArray("text") << K::StoreNotADatabase
                               << QStringLiteral("not a database");
    QTest::newRow("random bytes") << QByteArray("random") << K::StoreNotADatabase
                                  << QStringLiteral("not a database");
    QTest::newRow("other table") << QByteArray("othertable") << K::StoreWithoutTable << QString();
    QTest::newRow("missing column")
        << QByteArray("nocolumn") << K::StoreMissingColumns << QStringLiteral("f_tag");
}

void TestStore::openFailures()
{
    QFETCH(QByteArray, setup);
    QFETCH(Error::Kind, expected);
    QFETCH(QString, detail);
    TempStore t;
    const QString path = t.path();
    if (setup == "folder") {
        QVERIFY(QDir(t.dir.path()).mkdir(QStringLiteral("db.mdb")));
    } else if (setup != "missing" && setup != "othertable" && setup != "nocolumn") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (setup == "text")
            f.write("just some notes\nnot a database\n");
        if (setup == "random") {
            QByteArray bytes(8192, Qt::Uninitialized);
            QRandomGenerator gen(42);
            for (char &c : bytes)
                c = char(gen.bounded(256));
            f.write(bytes);
        }
    } else if (setup == "othertable") {
        QVERIFY(t.exec(QStringLiteral("CREATE TABLE notes (x TEXT)")));
    } else if (setup == "nocolumn") {
        QVERIFY(t.exec(QStringLiteral("CREATE TABLE allfiles (f_filename TEXT, f_title TEXT, "
                                      "f_more TEXT, f_istop INTEGER)")));
    }
    const QByteArray before = FileDigest(path);
    const QStringList entries = FolderEntries(t.dir.path());

    const auto store = NoteStore::OpenStore(path);
    QVERIFY(!store);
    QCOMPARE(store.error().kind, expected);
    QVERIFY2(store.error().detail.contains(detail), qPrintable(store.error().detail));
    QCOMPARE(store.error().path, QFileInfo(path).absoluteFilePath());

    QCOMPARE(FileDigest(path), before);
    QCOMPARE(FolderEntries(t.dir.path()), entries);
}

void TestStore::openFailsWhileAnotherWriterHoldsTheStore()
{
    TempStore t;
    QVERIFY(createEmptyStore(t.path()));
    const QString name = QStringLiteral("other-writer");
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        other.setDatabaseName(t.path());
        QVERIFY(other.open());
        QSqlQuery q(other);
        QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO allfiles (f_filename) VALUES ('x.txt')")));

        NoteStore::OpenOptions options;
        options.busyTimeoutMs = 100;
        const auto held = NoteStore::OpenStore(t.path(), options);
        QVERIFY(!held);
        QCOMPARE(held.error().kind, Error::Kind::StoreInUse);
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));

        const auto store = NoteStore::OpenStore(t.path(), options);
        QVERIFY2(store, qPrintable(store ? QString() : store.error().detail));
    }
    QSqlDatabase::removeDatabase(name);
}

void TestStore::emptyStoreStepNeverReplaces()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    QVERIFY(store->InsertNote(QStringLiteral("a.txt"), QStringLiteral("mine")));
    const QByteArray before = FileDigest(t.path());
    QVERIFY(createEmptyStore(t.path()));
    QCOMPARE(FileDigest(t.path()), before);
    QCOMPARE(Text(*store, QStringLiteral("a.txt")), QStringLiteral("mine"));
}

void TestStore::noteRows_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<qsizetype>("wrap");
    const qsizetype normal = 0; // the default wrap
    const QStringList clockKeys { u"2009-06-21-12-46-24.txt"_s, u"2010-01-01-00-00-00.txt"_s,
                                  u"2011-12-31-23-59-59.txt"_s };
    // Odd lengths before a UTF-16 span, so it needs the padding byte.
    const QStringList mixed { u"标题abc"_s, u"a"_s, u"中文和 ASCII 混排"_s };
    QTest::newRow("latin1") << clockKeys << QStringList { u"abc"_s, u"x y z"_s, u"t"_s } << normal;
    QTest::newRow("mixed") << clockKeys << mixed << normal;
    QTest::newRow("wide keys") << QStringList { u"键.txt"_s, u"k"_s, u"钥匙"_s } << mixed << normal;
    QTest::newRow("empty") << QStringList { QString(), u"k"_s, QString() }
                           << QStringList { QString(), QString(), u"中"_s } << normal;
    // 0x80-0xFF still fit in one byte each; 0x100 does not.
    QTest::newRow("high latin1") << QStringList { u"caf\u00e9"_s, u"\u0080\u00ff"_s,
                                                  u"\u00ff\u0100"_s }
                                 << QStringList { u"\u00a0\u00b5\u00c0\u00ff"_s, u"\u0100"_s,
                                                  u"\u00fe"_s }
                                 << normal;
    // Longer strings, where a character that does not fit falls in a later block of eight.
    QTest::newRow("long") << QStringList { u"abcdefghijklmnop\u00ff\u00e9q"_s,
                                           u"abcdefgh\u0100ijklmnop"_s, u"abcdefghij\u4e2d"_s }
                          << QStringList { u"abcdefghijklmno\u0101"_s, u"0123456789abcdef"_s,
                                           u"\u00e90123456\u00ff89abcdef\u00b5"_s }
                          << normal;
    QTest::newRow("non-BMP") << clockKeys
                             << QStringList { u"\U0001F600"_s, u"a\U00020000b"_s, u"x"_s }
                             << normal;
    // A tiny wrap takes the start past it many times, also within one span.
    QTest::newRow("wraps") << QStringList { u"2009-06-21-12-46-24.txt"_s, u"键"_s, QString() }
                           << QStringList { u"中文和 ASCII 混排的很长的标题"_s, u"ab"_s, u"c"_s }
                           << qsizetype(5);
    QStringList manyKeys;
    QStringList manyTitles;
    for (int i = 0; i < 50000; ++i) {
        manyKeys << NoteKey(QDateTime(QDate(2000, 1, 1), QTime(0, 0)).addSecs(i * 7919LL));
        manyTitles << (i % 3 ? QString::number(i) : u"标题 "_s + QString::number(i));
    }
    QTest::newRow("many") << manyKeys << manyTitles << normal;
    QTest::newRow("many, wraps") << manyKeys << manyTitles << qsizetype(4096);
}

void TestStore::noteRows()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, titles);
    QFETCH(qsizetype, wrap);
    NoteRows rows = wrap ? NoteRows(wrap) : NoteRows();
    QVERIFY(rows.empty());
    for (qsizetype i = 0; i < keys.size(); ++i)
        rows.append(keys[i], titles[i]);

    QCOMPARE(rows.size(), keys.size());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        QCOMPARE(rows.key(i), keys[i]);
        QCOMPARE(rows.title(i), titles[i]);
        QVERIFY(rows.keyEquals(i, keys[i]));
        QVERIFY(!rows.keyEquals(i, keys[i] + u'x'));
        QVERIFY(!rows.keyEquals(i, titles[i] + u"\u4e2d"_s));
        if (!keys[i].isEmpty())
            QVERIFY(!rows.keyEquals(i, keys[i].chopped(1)));
    }
}

void TestStore::listWithHintReadsTheStore()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    const QString a = QStringLiteral("2020-01-01-00-00-00.txt");
    const QString b = QStringLiteral("2020-01-01-00-00-01.txt");
    QVERIFY(store->InsertNote(a, QStringLiteral("标题 A\r\nbody")));
    QVERIFY(store->InsertNote(b, QStringLiteral("B")));
    auto listed = store->listNotes();
    QVERIFY(listed);
    const NoteRows before = std::move(*listed);
    QCOMPARE(before.size(), 2);

    // The old rows only size the new read; what comes back is what the store holds now.
    QVERIFY(store->DeleteNote(b));
    QVERIFY(store->UpdateNote(a, QStringLiteral("新的")));
    listed = store->listNotes(&before);
    QVERIFY(listed);
    const NoteRows &after = *listed;
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.key(0), a);
    QCOMPARE(after.title(0), QStringLiteral("新的"));
}

// Rows inserted and retitled after the read read back as the same edits on a plain list do,
// wherever they fall (before, between and after each other, on read rows and inserted ones).
void TestStore::noteRowEditsMatchAPlainList()
{
    QRandomGenerator rnd(15);
    for (const qsizetype wrap : { qsizetype(0), qsizetype(64) }) {
        NoteRows rows = wrap ? NoteRows(wrap) : NoteRows();
        std::vector<NoteRow> plain;
        for (int i = 0; i < 40; ++i) {
            const QString key = QStringLiteral("k%1").arg(i);
            const QString title = i % 2 ? QStringLiteral("标题%1").arg(i) : QString::number(i);
            rows.append(key, title);
            plain.push_back({ key, title });
        }
        for (int step = 0; step < 300; ++step) {
            const auto row = qsizetype(rnd.bounded(int(plain.size()) + 1));
            if (rnd.bounded(2) == 0) {
                const QString key = QStringLiteral("new%1").arg(step);
                rows.insert(row, key, QStringLiteral("插入%1").arg(step));
                plain.insert(plain.begin() + row, { key, QStringLiteral("插入%1").arg(step) });
            } else if (row < qsizetype(plain.size())) {
                const QString title = step % 3 ? QStringLiteral("t%1").arg(step) : QString();
                rows.setTitle(row, title);
                plain[size_t(row)].title = title;
            }
            QCOMPARE(rows.size(), qsizetype(plain.size()));
        }
        QVERIFY(rows.edits() > 100);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows.key(i), plain[size_t(i)].key);
            QCOMPARE(rows.title(i), plain[size_t(i)].title);
            QVERIFY(rows.keyEquals(i, plain[size_t(i)].key));
            QVERIFY(!rows.keyEquals(i, plain[size_t(i)].key + u'x'));
        }
    }
}

// Where a note stands in the list's order, by the index, and what tells our writes from others'.
void TestStore::listPlaceAndStamp()
{
    // A store made by other means, where f_istop may be Null.
    TempStore t;
    QVERIFY(t.exec(u"CREATE TABLE allfiles (f_filename TEXT, f_title TEXT, f_more TEXT, "
                   "f_istop INTEGER, f_tag TEXT)"_s));
    NoteStore *store = t.open();
    QVERIFY2(store, qPrintable(t.lastError));
    const QStringList keys { u"2020-01-03-00-00-00.txt"_s, u"2020-01-01-00-00-00.txt"_s,
                             u"2020-01-02-00-00-00.txt"_s, u"2019-01-01-00-00-00.txt"_s };
    for (const QString &key : keys)
        QVERIFY(store->InsertNote(key, key));
    QVERIFY2(
        t.exec(u"UPDATE allfiles SET f_istop = 1 WHERE f_filename = '2019-01-01-00-00-00.txt'"_s),
        qPrintable(t.lastError));
    QVERIFY2(t.exec(u"INSERT INTO allfiles (f_filename, f_istop) VALUES ('nulltop.txt', NULL)"_s),
             qPrintable(t.lastError));

    const Result<ListStamp> first = store->listStamp();
    QVERIFY(first);
    const std::vector<NoteRow> listed = List(*store);
    QCOMPARE(listed.size(), size_t(5));
    for (size_t i = 0; i + 1 < listed.size(); ++i) {
        const auto place = store->listPlace(listed[i].key);
        QVERIFY(place);
        QCOMPARE(place->value_or(-1), qsizetype(i));
    }
    // A Null f_istop sorts last but cannot be counted; a missing key has no place.
    QCOMPARE(store->listPlace(u"nulltop.txt"_s)->has_value(), false);
    QCOMPARE(store->listPlace(u"none.txt"_s)->has_value(), false);

    // Our own write counts as ours; another connection's moves the data version.
    QVERIFY(store->UpdateNote(keys[0], u"x"_s));
    const Result<ListStamp> ours = store->listStamp();
    QVERIFY(ours);
    QCOMPARE(ours->dataVersion, first->dataVersion);
    QCOMPARE(ours->ownWrites, first->ownWrites + 1);
    QVERIFY2(t.exec(u"UPDATE allfiles SET f_tag = 'other'"_s), qPrintable(t.lastError));
    const Result<ListStamp> theirs = store->listStamp();
    QVERIFY(theirs);
    QVERIFY(theirs->dataVersion != ours->dataVersion);
    QCOMPARE(theirs->ownWrites, ours->ownWrites);
}

// Every subscriber gets every row the store's connection wrote, of its own table; what the hook
// cannot name (a delete of every row, another connection's commit) says "everything".
void TestStore::changeFeed()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    QVERIFY(t.exec(u"CREATE TABLE other (x)"_s));
    QVERIFY(store->InsertNote(u"a.txt"_s, u"a"_s));

    const auto rowidOf = [&](const QString &key) {
        const auto base = store->readNote(key, 0);
        return base && *base ? (*base)->rowid : -1;
    };
    auto first = store->changeFeed().subscribe();
    auto second = store->changeFeed().subscribe();
    auto others = store->changeFeed().subscribe("other");
    QVERIFY(store->InsertNote(u"b.txt"_s, u"b"_s));
    QVERIFY(store->UpdateNote(u"a.txt"_s, u"a2"_s));
    const std::vector<qint64> written { rowidOf(u"b.txt"_s), rowidOf(u"a.txt"_s) };

    StoreChanges seen = first->take();
    QVERIFY(!seen.everything);
    QCOMPARE(seen.rowids, written);
    QVERIFY(first->take().rowids.empty()); // taken once
    seen = second->take();
    QVERIFY(!seen.everything);
    QCOMPARE(seen.rowids, written);
    seen = others->take();
    QVERIFY(!seen.everything);
    QVERIFY(seen.rowids.empty());

    // A subscriber that has gone takes the hook with it only when it is the last one.
    second.reset();
    QVERIFY(store->DeleteNote(u"b.txt"_s));
    QCOMPARE(first->take().rowids, std::vector<qint64> { written[0] });

    QVERIFY(store->deleteAll());
    QVERIFY(first->take().everything);
    QVERIFY(!first->take().everything);

    QVERIFY(t.exec(u"INSERT INTO allfiles (f_filename) VALUES ('c.txt')"_s));
    QVERIFY(first->take().everything);
    QVERIFY(others->take().everything);
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"

// Statements kept on a connection between uses: one given back mid-read holds no lock and no
// stale row, one in use twice at once gives each use its own, a failed run keeps its text.
void TestStore::statementsKeptForReuse()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY(store);
    QVERIFY(store->InsertNote(u"a.txt"_s, u"one"_s));
    QVERIFY(store->InsertNote(u"b.txt"_s, u"two"_s));
    QCOMPARE(Text(*store, u"a.txt"_s), u"one"_s);
    QVERIFY2(t.exec(u"UPDATE allfiles SET f_more = 'three' WHERE f_filename = 'a.txt'"_s),
             qPrintable(t.lastError));
    QCOMPARE(Text(*store, u"a.txt"_s), u"three"_s);

    {
        Result<OwnedConnection> own = OwnedConnection::open(
            { t.path(), {} }, OwnedConnection::Mode::ReadWrite, Error::Kind::Statement, 2000);
        QVERIFY2(own, qPrintable(own.error().detail));
        const bool reused = [&] {
            StatementCache cache;
            const Connection c(own->handle(), &cache);
            const char sql[] = "SELECT f_more FROM allfiles WHERE f_filename = ?";
            const QString a = u"a.txt"_s, b = u"b.txt"_s;
            for (int round = 0; round < 2; ++round) {
                Statement outer(c, sql);
                outer.bindText(a);
                Statement inner(c, sql);
                inner.bindText(b);
                if (!outer.next() || !inner.next() || outer.view(0) != u"three"
                    || inner.view(0) != u"two")
                    return false;
            }
            if (c.execute("COMMIT"))
                return false;
            const QString why = c.error(Error::Kind::Statement, {}).detail;
            if (!why.contains(u"no transaction"_s)) {
                qWarning("%s", qPrintable(why));
                return false;
            }
            return true;
        }();
        QVERIFY(reused);
    }
}
