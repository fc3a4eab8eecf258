// The notes folder on a running session: its worker, the folder's watch and the store's change
// feed, on a real folder.

#include "harness.h"
#include "notesfolder/filenames.h"
#include "store/notekey.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

using namespace tavrin;
using namespace tavrin::test;

namespace {

constexpr int WaitMs = 10000;

std::optional<QByteArray> FileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

// As the carrier lands a file: written under a hidden name, then renamed into place.
bool Land(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QString temp = folder + QStringLiteral("/.syncthing.") + name + QStringLiteral(".tmp");
    QFile f(temp);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush()
        && (f.close(),
            ::rename(QFile::encodeName(temp).constData(),
                     QFile::encodeName(folder + u'/' + name).constData())
                == 0);
}

QString TextOf(NoteStore &store, const QString &key)
{
    return store.readNoteText(key)->value_or(QStringLiteral("<none>"));
}

// A session on three notes whose notes folder, named name in a folder of its own, is turned on
// and through its first sync. An empty result, or why not.
struct FolderSession
{
    std::unique_ptr<Harness> h;
    QTemporaryDir dir;
    QString folder;
    notesFolder::FolderSync *sync = nullptr;

    QString start(const QString &name, const std::vector<Seed> &seeds = ThreeNotes())
    {
        QString error;
        h = Harness::make(seeds, &error);
        if (!h)
            return error;
        folder = dir.filePath(name);
        h->session->setNotesFolder(folder);
        h->session->startNotesFolder();
        sync = h->session->folderSync();
        if (!sync)
            return QStringLiteral("no notes folder");
        QSignalSpy synced(sync, &notesFolder::FolderSync::synced);
        if (!synced.wait(WaitMs))
            return QStringLiteral("no first sync");
        return {};
    }
};

} // namespace

class TestFolderSync : public QObject
{
    Q_OBJECT
private slots:
    void session();
    void toldOnce();
    void manyLanding();
    void openNoteFollows_data();
    void openNoteFollows();
    void idleWhileNothingChanges();
    void massDelete_data();
    void massDelete();
    void wayOut_data();
    void wayOut();
};

void TestFolderSync::session()
{
    FolderSession s;
    const QString started = s.start(QStringLiteral("笔记"));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Harness *h = s.h.get();
    const QString &folder = s.folder;

    // Turned on: every note is a file holding exactly its text.
    QVERIFY(QFile::exists(folder + u'/' + notesFolder::MarkerName));
    for (const Seed &seed : ThreeNotes())
        QCOMPARE(FileBytes(folder + u'/' + seed.key), seed.text.toUtf8());

    // A save reaches the folder.
    h->click(1);
    h->type(QStringLiteral("！"));
    h->ctrlS();
    QTRY_COMPARE_WITH_TIMEOUT(FileBytes(folder + u'/' + K1), (T1 + QStringLiteral("！")).toUtf8(),
                              WaitMs);

    // A file that lands becomes a note, in the list too; its lone LFs made CR LF.
    const QString landed = QStringLiteral("2030-01-01-00-00-00.txt");
    QVERIFY(Land(folder, landed, QByteArray("从另一台电脑\n来的")));
    QTRY_COMPARE_WITH_TIMEOUT(TextOf(*h->store, landed), QStringLiteral("从另一台电脑\r\n来的"),
                              WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(h->model().findKey(landed) > 0, WaitMs);

    // A note with unsaved text is changed elsewhere: the store takes the change, the editor
    // keeps the text, and its save becomes a new note.
    h->click(h->model().findKey(K2));
    h->type(QStringLiteral("未保存"));
    QVERIFY(Land(folder, K2, QByteArray("别处改的")));
    QTRY_COMPARE_WITH_TIMEOUT(TextOf(*h->store, K2), QStringLiteral("别处改的"), WaitMs);
    QCOMPARE(h->editor.text(), T2 + QStringLiteral("未保存"));
    // The text the folder's replaced is kept as a version of the note.
    const Result<std::vector<NoteVersion>> versions = h->store->listVersions(K2);
    QVERIFY(versions);
    QVERIFY(!versions->empty());
    QCOMPARE(h->store->versionText(versions->front().id)->value_or(QString()), T2);
    h->ctrlS();
    QCOMPARE(h->dialogs.errors.size(), 1);
    QCOMPARE(h->dialogs.errors.takeFirst().kind, Error::Kind::SavedAsNewNote);
    h->dialogs.messages.clear();
    QCOMPARE(TextOf(*h->store, K2), QStringLiteral("别处改的"));
    QCOMPARE(TextOf(*h->store, KN), T2 + QStringLiteral("未保存"));
    QTRY_COMPARE_WITH_TIMEOUT(FileBytes(folder + u'/' + KN),
                              (T2 + QStringLiteral("未保存")).toUtf8(), WaitMs);

    // A file removed elsewhere: its note goes to the trash.
    QVERIFY(QFile::remove(folder + u'/' + K3));
    QTRY_COMPARE_WITH_TIMEOUT(TextOf(*h->store, K3), QStringLiteral("<none>"), WaitMs);
    const Result<std::vector<TrashItem>> trash = h->store->listTrash();
    QVERIFY(trash);
    QVERIFY(
        std::any_of(trash->begin(), trash->end(), [](const TrashItem &t) { return t.key == K3; }));

    // A delete in the program removes the file.
    QVERIFY(h->store->DeleteNote(landed));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(folder + u'/' + landed), WaitMs);
    QVERIFY2(h->dialogs.errors.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
}

void TestFolderSync::openNoteFollows_data()
{
    QTest::addColumn<QByteArray>("landed");
    QTest::addColumn<int>("caretFromEnd"); // where the caret was left, from the text's end
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("caretAfter");

    // T2 is "Second\r\nbbb".
    QTest::newRow("line added above the caret")
        << QByteArray("新的一行\nSecond\nbbb") << 0 << QStringLiteral("新的一行\r\nSecond\r\nbbb")
        << 17;
    QTest::newRow("text changed after the caret")
        << QByteArray("Second\nbbb 以及更多") << 3 << QStringLiteral("Second\r\nbbb 以及更多") << 8;
    QTest::newRow("text emptied to one character")
        << QByteArray("x") << 0 << QStringLiteral("x") << 1;
}

void TestFolderSync::openNoteFollows()
{
    QFETCH(QByteArray, landed);
    QFETCH(int, caretFromEnd);
    QFETCH(QString, shown);
    QFETCH(int, caretAfter);

    FolderSession s;
    const QString started = s.start(QStringLiteral("笔记"));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Harness *h = s.h.get();

    // The other computer's save of the note open here, unchanged: the editor shows it at once,
    // still unchanged, and a save afterwards neither stores anything nor makes a second note.
    h->click(h->model().findKey(K2));
    h->editor.setCaret(T2.size() - caretFromEnd);
    QVERIFY(Land(s.folder, K2, landed));
    QTRY_COMPARE_WITH_TIMEOUT(h->editor.text(), shown, WaitMs);
    QCOMPARE(h->editor.caret(), caretAfter);
    QVERIFY(!h->session->editing().isDirty());
    QVERIFY(!h->caption.caption.endsWith(u'*'));
    QVERIFY(h->status.shown.contains(StatusLine::Note::FollowedStore));
    h->ctrlS();
    QVERIFY2(h->dialogs.errors.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
    QCOMPARE(h->model().rowCount(), 3);
    QCOMPARE(TextOf(*h->store, K2), shown);

    // With unsaved changes the editor keeps its text.
    h->type(QStringLiteral("未保存"));
    const QString typed = h->editor.text();
    QVERIFY(Land(s.folder, K2, QByteArray("又改了")));
    QTRY_COMPARE_WITH_TIMEOUT(TextOf(*h->store, K2), QStringLiteral("又改了"), WaitMs);
    // The list has followed, so the editor was asked too.
    QTRY_COMPARE_WITH_TIMEOUT(h->model().title(h->model().findKey(K2)), QStringLiteral("又改了"),
                              WaitMs);
    QCOMPARE(h->editor.text(), typed);
    QVERIFY(h->session->editing().isDirty());
}

// Counts the timer events the window's thread runs.
class TimerCount : public QObject
{
public:
    int timers = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Timer)
            ++timers;
        return false;
    }
};

void TestFolderSync::idleWhileNothingChanges()
{
    FolderSession s;
    const QString started = s.start(QStringLiteral("笔记"));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Harness *h = s.h.get();

    // In step and nothing changing: the window's thread is not woken (a laptop's CPU may sleep).
    TimerCount count;
    QCoreApplication::instance()->installEventFilter(&count);
    QTest::qWait(1500);
    QCoreApplication::instance()->removeEventFilter(&count);
    QCOMPARE(count.timers, 0);

    // Still, what changes reaches the folder: the store's own save, and another program's.
    h->click(1);
    h->type(QStringLiteral("。"));
    h->ctrlS();
    QTRY_COMPARE_WITH_TIMEOUT(FileBytes(s.folder + u'/' + K1), (T1 + QStringLiteral("。")).toUtf8(),
                              WaitMs);
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(h->store->path()).constData(), &db), SQLITE_OK);
    const int wrote = sqlite3_exec(db,
                                   "UPDATE allfiles SET f_more = 'elsewhere' WHERE f_filename = "
                                   "'2009-06-21-08-00-00.txt'",
                                   nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QCOMPARE(wrote, SQLITE_OK);
    QTRY_COMPARE_WITH_TIMEOUT(FileBytes(s.folder + u'/' + K3), QByteArray("elsewhere"), WaitMs);
}

void TestFolderSync::massDelete_data()
{
    QTest::addColumn<int>("notes");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("perSecond"); // as a carrier applies a delete from elsewhere; 0: at once
    QTest::addColumn<int>("left");

    QTest::newRow("all at once") << 600 << 600 << 0 << 600;
    QTest::newRow("all, 200 a second") << 600 << 600 << 200 << 600;
    QTest::newRow("three in four, 200 a second") << 600 << 450 << 200 << 600;
    QTest::newRow("every file of a few") << 8 << 8 << 0 << 8;
    QTest::newRow("a few of many, 200 a second") << 600 << 12 << 200 << 588;
}

void TestFolderSync::massDelete()
{
    QFETCH(int, notes);
    QFETCH(int, removed);
    QFETCH(int, perSecond);
    QFETCH(int, left);

    std::vector<Seed> seeds;
    const QDateTime t0(QDate(2026, 3, 1), QTime(9, 0));
    for (int i = 0; i < notes; ++i)
        seeds.push_back({ NoteKey(t0.addSecs(i)), QStringLiteral("第 %1 篇").arg(i) });
    FolderSession s;
    const QString started = s.start(QStringLiteral("笔记"), seeds);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Harness *h = s.h.get();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.folder + u'/' + seeds.back().key), WaitMs);
    auto stored = [&h] { return int(test::ListNoteRows(*h->store)->size()); };
    QTRY_COMPARE_WITH_TIMEOUT(stored(), notes, WaitMs);

    int gone = 0;
    auto removeOne = [&] {
        QVERIFY(QFile::remove(s.folder + u'/' + seeds[size_t(gone)].key));
        ++gone;
    };
    if (perSecond == 0) {
        while (gone < removed)
            removeOne();
    } else {
        QTimer pace;
        const int each = perSecond / 100;
        connect(&pace, &QTimer::timeout, [&] {
            for (int i = 0; i < each && gone < removed; ++i)
                removeOne();
        });
        pace.start(10);
        QTRY_COMPARE_WITH_TIMEOUT(gone, removed, WaitMs * 3);
    }
    // Nothing goes while the burst may go on; then it is judged whole.
    auto told = [&h] {
        QList<Error> out;
        for (const Error &e : std::as_const(h->dialogs.errors)) {
            if (e.kind == Error::Kind::NotesFolderMassDelete)
                out << e;
        }
        return out;
    };
    if (left == notes) {
        QCOMPARE(stored(), notes);
        QTRY_COMPARE_WITH_TIMEOUT(told().size(), 1, WaitMs);
        QCOMPARE(told().front().detail, QStringLiteral("%1 0").arg(removed));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(stored(), left, WaitMs);
        QVERIFY(told().isEmpty());
    }
    QCOMPARE(stored(), left);
}

void TestFolderSync::wayOut_data()
{
    QTest::addColumn<QList<bool>>("answers"); // write back?, then: delete, sure?
    QTest::addColumn<bool>("whileOff"); // the folder emptied while the program was not running
    QTest::addColumn<bool>("deleted");

    QTest::newRow("write back") << QList<bool> { true } << false << false;
    QTest::newRow("delete, confirmed") << QList<bool> { false, true } << false << true;
    QTest::newRow("delete, not confirmed: written back")
        << QList<bool> { false, false } << false << false;
    QTest::newRow("emptied while off, write back") << QList<bool> { true } << true << false;
}

void TestFolderSync::wayOut()
{
    QFETCH(QList<bool>, answers);
    QFETCH(bool, whileOff);
    QFETCH(bool, deleted);

    FolderSession s;
    const QString started = s.start(QStringLiteral("笔记"));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Harness *h = s.h.get();
    h->dialogs.answers = answers;
    // What each report would have the status line say: in step, or why not.
    QStringList said;
    auto follow = [&said](notesFolder::FolderSync *sync) {
        connect(sync, &notesFolder::FolderSync::synced, sync,
                [&said](const notesFolder::SyncReport &r) {
                    said << (r.folderMissing            ? QStringLiteral("missing")
                                 : r.heldDeletes > 0    ? QStringLiteral("held")
                                 : r.deletesWaiting > 0 ? QStringLiteral("waiting")
                                                        : QStringLiteral("in step"));
                });
    };
    if (whileOff)
        h->session->setNotesFolder(QString());
    else
        follow(s.sync);
    for (const Seed &seed : ThreeNotes())
        QVERIFY(QFile::remove(s.folder + u'/' + seed.key));
    if (whileOff) {
        h->session->setNotesFolder(s.folder);
        follow(h->session->folderSync());
    }
    QTRY_COMPARE_WITH_TIMEOUT(h->dialogs.errors.size(), 1, WaitMs);
    QCOMPARE(h->dialogs.errors.front().kind, Error::Kind::NotesFolderMassDelete);
    QCOMPARE(h->dialogs.errors.front().detail, QStringLiteral("3 0"));
    QCOMPARE(h->dialogs.questions.size(), answers.size() - 1);
    if (deleted) {
        QTRY_COMPARE_WITH_TIMEOUT(test::ListNoteRows(*h->store)->size(), size_t(0), WaitMs);
        QCOMPARE(h->store->listTrash()->size(), size_t(3));
    } else {
        for (const Seed &seed : ThreeNotes())
            QTRY_COMPARE_WITH_TIMEOUT(FileBytes(s.folder + u'/' + seed.key), seed.text.toUtf8(),
                                      WaitMs);
        QCOMPARE(test::ListNoteRows(*h->store)->size(), size_t(3));
    }
    // Until the choice was carried out no report said the folder was in step; then one does.
    QTRY_COMPARE_WITH_TIMEOUT(said.isEmpty() ? QString() : said.back(), QStringLiteral("in step"),
                              WaitMs);
    const QString inStep = QStringLiteral("in step");
    qsizetype from = 0;
    while (from < said.size() && said[from] == inStep)
        ++from; // the reports of before the files went
    const qsizetype back = said.indexOf(inStep, from);
    QVERIFY2(back > from && said.mid(back).count(inStep) == said.size() - back
                 && said.mid(from, back - from).contains(QStringLiteral("held")),
             qPrintable(said.join(u' ')));
    QCOMPARE(h->dialogs.errors.size(), 1);
}

void TestFolderSync::toldOnce()
{
    // Trouble with many files, or with many syncs one after another, is one message per kind.
    FolderSession s;
    const QString started = s.start(QStringLiteral("notes"));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Harness *h = s.h.get();
    const QString &folder = s.folder;
    notesFolder::FolderSync *sync = s.sync;
    QVERIFY2(h->dialogs.errors.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));

    using Refusal = Error::Refusal;
    auto refused = [&folder](Refusal why, std::initializer_list<const char *> names) {
        notesFolder::SyncReport r;
        for (const char *name : names)
            r.errors.emplace_back(Error::Kind::NotesFolderFileUnwritable,
                                  folder + u'/' + QLatin1String(name), QString(), why);
        return r;
    };
    auto skipped = [](const QString &line) {
        notesFolder::SyncReport r;
        r.skipped << line;
        return r;
    };
    auto kinds = [&h] {
        QList<std::pair<Error::Kind, Refusal>> out;
        for (const Error &e : std::as_const(h->dialogs.errors))
            out << std::pair { e.kind, e.refusal };
        return out;
    };
    const auto unwritable = Error::Kind::NotesFolderFileUnwritable;
    emit sync->synced(refused(Refusal::ReadOnly, { "a.txt", "b.txt" }));
    emit sync->synced(refused(Refusal::ReadOnly, { "c.txt" }));
    QCOMPARE(kinds(),
             (QList<std::pair<Error::Kind, Refusal>> { { unwritable, Refusal::ReadOnly } }));
    emit sync->synced(refused(Refusal::DiskFull, { "c.txt" }));
    // Caught up, then refused again: told again.
    emit sync->synced({});
    emit sync->synced(refused(Refusal::DiskFull, { "d.txt" }));
    QCOMPARE(kinds().size(), 3);
    QCOMPARE(kinds().back(), std::pair(unwritable, Refusal::DiskFull));

    // What comes while a message is up is told after it, together.
    h->dialogs.errors.clear();
    h->dialogs.whileShown = [&] {
        emit sync->synced(skipped(QStringLiteral("不是文本：b.txt")));
        emit sync->synced(skipped(QStringLiteral("不是文本：c.txt")));
    };
    emit sync->synced(skipped(QStringLiteral("不是文本：a.txt")));
    QCOMPARE(h->dialogs.errors.size(), 2);
    QCOMPARE(h->dialogs.errors.at(0).kind, Error::Kind::NotesFolderSkipped);
    QCOMPARE(h->dialogs.errors.at(1).detail, QStringLiteral("不是文本：b.txt\n不是文本：c.txt"));
}

void TestFolderSync::manyLanding()
{
    // More files than one store transaction takes land at once: all become notes, in the list
    // too, and the folder stays as it came.
    FolderSession s;
    const QString started = s.start(QStringLiteral("notes"));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Harness *h = s.h.get();
    const QString &folder = s.folder;
    const int landing = int(notesFolder::BatchRows) + 300;
    for (int i = 0; i < landing; ++i) {
        const QString name = QStringLiteral("2031-01-01-%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        QVERIFY(Land(folder, name, QByteArray::number(i)));
    }
    const QString last
        = QStringLiteral("2031-01-01-%1.txt").arg(landing - 1, 5, 10, QLatin1Char('0'));
    QTRY_COMPARE_WITH_TIMEOUT(h->model().rows().size(), qsizetype(landing + 3), 4 * WaitMs);
    QVERIFY(h->model().findKey(last) > 0);
    QCOMPARE(TextOf(*h->store, last), QString::number(landing - 1));
    QCOMPARE(FileBytes(folder + u'/' + last), QByteArray::number(landing - 1));
    QVERIFY2(h->dialogs.errors.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestFolderSync)
#include "tst_foldersync.moc"
