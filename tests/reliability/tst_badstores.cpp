// Stores that a crash, a damaged disk or another program left behind, met at start-up (the
// store's open, then the note list's first fill). Each either works or is reported, and a store
// that is reported is left byte for byte as it was, with nothing new beside it.

#include "harness.h"
#include "otherprocess.h"
#include "ownconnection.h"
#include "store/title.h"
#include "storeprobe.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <sqlite3.h>

using namespace tavrin;
using namespace tavrin::test;
using namespace Qt::StringLiterals;

namespace {

QString NoteText(int i)
{
    return QStringLiteral("note %1\r\n").arg(i)
        + QStringLiteral("line of note %1 ").arg(i).repeated(60);
}

QString NoteKeyOf(int i)
{
    return QStringLiteral("note-%1.txt").arg(i, 4, 10, QChar(u'0'));
}

// A real store of count notes, written in one transaction on a connection of its own.
bool FillStore(const QString &path, int count, QString *error)
{
    if (const auto s = createEmptyStore(path); !s) {
        *error = s.error().detail;
        return false;
    }
    return WithConnection(
        path,
        [&](QSqlDatabase &db) {
            if (!db.transaction()) {
                *error = db.lastError().text();
                return false;
            }
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO allfiles (f_filename, f_title, f_more, f_istop, "
                                     "f_tag) VALUES (?, ?, ?, 0, '')"));
            bool ok = true;
            for (int i = 0; i < count && ok; ++i) {
                q.addBindValue(NoteKeyOf(i));
                q.addBindValue(NoteTitle(NoteText(i)));
                q.addBindValue(NoteText(i));
                ok = q.exec();
            }
            ok = ok && db.commit();
            if (!ok)
                *error = q.lastError().text() + db.lastError().text();
            return ok;
        },
        error);
}

// The start-up's steps on the store: open it, then build the editing state and the note list,
// whose first fill reads every row.
struct StartUp : Wiring
{
    // What stopped the start-up; kind None when it started.
    Error::Kind kind = Error::Kind::None;
    QString path;
    QString error; // the engine's text
    NoteStore *store = nullptr;

    explicit StartUp(const QString &storePath)
    {
        NoteStore::OpenOptions options;
        options.busyTimeoutMs = 200;
        if (const std::optional<Error> failed = wire(storePath, options)) {
            kind = failed->kind;
            path = failed->path;
            error = failed->detail;
            return;
        }
        store = &session->store();
    }
    ~StartUp() { unwire(); }
};

} // namespace

class TestBadStores : public QObject
{
    Q_OBJECT
private slots:
    void companionLinkRefused_data();
    void companionLinkRefused();
    void reportedAndUntouched_data();
    void reportedAndUntouched();
    void storeMadeByOtherMeansWorksUntouched();
    void hotJournalIsRolledBack();
    void leftoverWalIsRecovered();
};

void TestBadStores::companionLinkRefused_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("targetExists");
    // A link to a file was read as a hot journal and refused: "damaged, use a backup".
    QTest::newRow("journal, to a file") << u"-journal"_s << true;
    // A dangling one would have been made, through the link, by the first write.
    QTest::newRow("journal, dangling") << u"-journal"_s << false;
    QTest::newRow("write-ahead log, to a file") << u"-wal"_s << true;
}

// A link beside the store where the engine keeps its journal is named as what it is, and
// neither the store nor where the link points is touched.
void TestBadStores::companionLinkRefused()
{
    QFETCH(QString, suffix);
    QFETCH(bool, targetExists);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"db.mdb"_s);
    QString error;
    QVERIFY2(FillStore(path, 10, &error), qPrintable(error));
    const QString target = dir.filePath(u"elsewhere"_s);
    if (targetExists) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'j'));
    }
    QVERIFY(QFile::link(target, path + suffix));
    const QByteArray before = FileDigest(path);
    const QByteArray targetBefore = FileDigest(target);

    {
        StartUp start(path);
        QVERIFY2(!start.session, "started beside a link");
        QCOMPARE(start.kind, Error::Kind::StoreCompanionLinked);
        QCOMPARE(start.path, QFileInfo(path).absoluteFilePath() + suffix);
    }
    QCOMPARE(FileDigest(path), before);
    QCOMPARE(QFileInfo::exists(target), targetExists);
    QCOMPARE(FileDigest(target), targetBefore);
}

void TestBadStores::reportedAndUntouched_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<Error::Kind>("kind");
    QTest::addColumn<QString>("expected"); // a piece of the engine's text
    using K = Error::Kind;
    QTest::newRow("store cut in half") << "truncated" << K::StoreNotADatabase << "malformed";
    // The open passes and the list's first read fails.
    QTest::newRow("list index damaged") << "index" << K::StoreListUnreadable << "malformed";
    QTest::newRow("held by another process") << "exclusive" << K::StoreInUse << "locked";
    // No rowid to name a row by: refused before any note could fail to open or save.
    QTest::newRow("WITHOUT ROWID table")
        << "without rowid" << K::StoreWithoutRowid << "no such column: rowid";
}

void TestBadStores::reportedAndUntouched()
{
    QFETCH(QString, setup);
    QFETCH(Error::Kind, kind);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.mdb"));
    QString error;
    QVERIFY2(FillStore(path, 400, &error), qPrintable(error));

    OtherProcess other;
    if (setup == u"truncated") {
        QVERIFY(QFile::resize(path, QFileInfo(path).size() / 2));
    } else if (setup == u"index") {
        qint64 root = 0, pageSize = 0;
        {
            const auto store = NoteStore::OpenStore(path);
            QVERIFY2(store, qPrintable(store.error().detail));
            QString value;
            QVERIFY(ExecOn(**store,
                           QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = "
                                          "'allfiles_list'"),
                           &value));
            root = value.toLongLong();
            QVERIFY(ExecOn(**store, QStringLiteral("PRAGMA page_size"), &value));
            pageSize = value.toLongLong();
        }
        QVERIFY(SmashPage(path, root, pageSize));
    } else if (setup == u"exclusive") {
        QVERIFY2(other.hold(path, QStringLiteral("exclusive")), qPrintable(other.output()));
    } else if (setup == u"without rowid") {
        QVERIFY(WithConnection(path, [](QSqlDatabase &db) {
            QSqlQuery q(db);
            for (const char *sql :
                 { "CREATE TABLE t (f_filename TEXT PRIMARY KEY, f_title TEXT, f_more TEXT, "
                   "f_istop INTEGER NOT NULL DEFAULT 0, f_tag TEXT NOT NULL DEFAULT '') "
                   "WITHOUT ROWID",
                   "INSERT INTO t SELECT * FROM allfiles", "DROP TABLE allfiles",
                   "ALTER TABLE t RENAME TO allfiles" }) {
                if (!q.exec(QString::fromLatin1(sql))) {
                    qWarning("%s: %s", sql, qPrintable(q.lastError().text()));
                    return false;
                }
            }
            return true;
        }));
    }
    // What is there before start-up, with the other program's own files set aside.
    const QByteArray before = FileDigest(path);
    const QStringList entries = FolderEntries(dir.path());

    {
        StartUp start(path);
        QVERIFY2(!start.session, "started on a bad store");
        QCOMPARE(start.kind, kind);
        QVERIFY2(start.error.contains(expected), qPrintable(start.error));
        QCOMPARE(start.path, QFileInfo(path).absoluteFilePath());
        QVERIFY(start.dialogs.messages.isEmpty());
    }
    QCOMPARE(FolderEntries(dir.path()), entries);
    if (setup == u"exclusive") {
        QVERIFY2(other.release(), qPrintable(other.output()));
    }
    QCOMPARE(FileDigest(path), before);
    QCOMPARE(FolderEntries(dir.path()), QStringList { QStringLiteral("db.mdb") });
}

// A store made by another tool: UTF-8, no constraints, no indexes, Nulls, a key that is no clock
// key. It works, and starting, listing and loading notes writes nothing.
void TestBadStores::storeMadeByOtherMeansWorksUntouched()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.mdb"));
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        char *message = nullptr;
        const int rc = sqlite3_exec(
            db,
            "CREATE TABLE allfiles (F_FILENAME, f_title, f_more, f_istop, f_tag, extra);"
            "INSERT INTO allfiles VALUES ('2020-01-01-00-00-00.txt', NULL, NULL, NULL, NULL, 1);"
            "INSERT INTO allfiles VALUES ('笔记 it''s.txt', 'title', 'body', 1, 'x', NULL);"
            "INSERT INTO allfiles VALUES ('2021-01-01-00-00-00.txt', 42, 3.5, '0', NULL, NULL);",
            nullptr, nullptr, &message);
        const QString why = QString::fromUtf8(message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
        QVERIFY2(rc == SQLITE_OK, qPrintable(why));
    }
    const QByteArray before = FileDigest(path);
    {
        StartUp start(path);
        QVERIFY2(start.error.isEmpty(), qPrintable(start.error));
        QCOMPARE(start.model().count(), 3);
        QHash<QString, QString> texts;
        for (int row = 1; row <= 3; ++row) {
            start.selection.row = row;
            start.lv->OnClick();
            QCOMPARE(start.pub->curFile(), start.model().key(row));
            texts.insert(start.model().key(row), start.editor.peek());
        }
        QVERIFY2(start.dialogs.messages.isEmpty(), qPrintable(start.dialogs.messages.join(u'\n')));
        const QHash<QString, QString> expected {
            { QStringLiteral("2020-01-01-00-00-00.txt"), QStringLiteral("") }, // Null
            { QStringLiteral("笔记 it's.txt"), QStringLiteral("body") },
            { QStringLiteral("2021-01-01-00-00-00.txt"), QStringLiteral("3.5") },
        };
        QCOMPARE(texts, expected);
        QVERIFY(start.model().findKey(QStringLiteral("2020-01-01-00-00-00.txt")) > 0);
        QVERIFY(start.model()
                    .title(start.model().findKey(QStringLiteral("2020-01-01-00-00-00.txt")))
                    .isEmpty());
    }
    QCOMPARE(FileDigest(path), before);
    QCOMPARE(FolderEntries(dir.path()), QStringList { QStringLiteral("db.mdb") });
}

// A program died in the middle of a big transaction, after part of it had reached the file. The
// open rolls it back: every note is as last committed, the file is as it was before that
// transaction, and the journal is gone.
void TestBadStores::hotJournalIsRolledBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.mdb"));
    QString error;
    constexpr int Notes = 300;
    QVERIFY2(FillStore(path, Notes, &error), qPrintable(error));
    const QByteArray committed = FileDigest(path);

    OtherProcess writer;
    QVERIFY2(writer.start({ QStringLiteral("journal"), path }, "open\n"),
             qPrintable(writer.output()));
    writer.crash();
    const QString journal = path + QStringLiteral("-journal");
    QVERIFY2(QFileInfo(journal).size() > 0, "no journal left behind");
    QVERIFY2(FileDigest(path) != committed, "the transaction never reached the file");

    {
        StartUp start(path);
        QVERIFY2(start.error.isEmpty(), qPrintable(start.error));
        QCOMPARE(Integrity(*start.store), QStringLiteral("ok"));
        QCOMPARE(start.model().count(), Notes);
        for (int i = 0; i < Notes; ++i) {
            const auto text = start.store->readNoteText(NoteKeyOf(i));
            QVERIFY(text);
            QVERIFY2(*text == NoteText(i), qPrintable(NoteKeyOf(i)));
        }
        QCOMPARE(start.model().title(1), NoteTitle(NoteText(Notes - 1)));
        QVERIFY(!QFileInfo::exists(journal));
        QVERIFY2(FileDigest(path) == committed, "the rollback did not restore the committed file");

        // And it takes saves again.
        start.editor.setText(QStringLiteral("after the crash"));
        QVERIFY(start.pub->SaveCurrentNote());
        QCOMPARE(start.model().count(), Notes + 1);
    }
    QCOMPARE(FolderEntries(dir.path()), QStringList { QStringLiteral("db.mdb") });
}

// A program that had put the store into WAL mode died with committed notes still only in the
// WAL. They are there after the open, and stay after it closes.
void TestBadStores::leftoverWalIsRecovered()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.mdb"));
    QString error;
    QVERIFY2(FillStore(path, 50, &error), qPrintable(error));

    OtherProcess writer;
    QVERIFY2(writer.start({ QStringLiteral("wal"), path, QStringLiteral("20") }, "committed\n"),
             qPrintable(writer.output()));
    writer.crash();
    QVERIFY2(QFileInfo(path + QStringLiteral("-wal")).size() > 0, "no WAL left behind");

    for (int open = 0; open < 2; ++open) {
        StartUp start(path);
        QVERIFY2(start.error.isEmpty(), qPrintable(start.error));
        QCOMPARE(Integrity(*start.store), QStringLiteral("ok"));
        QCOMPARE(start.model().count(), 70);
        for (int i = 0; i < 20; ++i) {
            const QString key = QStringLiteral("wal-%1.txt").arg(i, 3, 10, QChar(u'0'));
            const auto text = start.store->readNoteText(key);
            QVERIFY(text);
            QCOMPARE(text->value_or(QString()), QStringLiteral("wal note %1").arg(i));
        }
        const auto text = start.store->readNoteText(NoteKeyOf(49));
        QVERIFY(text);
        QCOMPARE(text->value_or(QString()), NoteText(49));
    }
}

QTEST_GUILESS_MAIN(TestBadStores)
#include "tst_badstores.moc"
