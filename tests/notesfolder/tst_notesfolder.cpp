#include "../reliability/faultvfs.h"
#include "fakefolder.h"
#include "fakes.h"
#include "fileio/filewrite.h"
#include "notesfolder/filenames.h"
#include "notesfolder/folderwatch.h"
#include "notesfolder/notefile.h"
#include "notesfolder/reconciler.h"
#include "notesfolder/recordtable.h"
#include "ownconnection.h"
#include "store/folderstates.h"
#include "store/notekey.h"
#include "store/notetexts.h"
#include "tempstore.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::notesFolder;
using tavrin::test::FakeFolder;

namespace {

const QString K = QStringLiteral("2026-12-25-08-14-02.txt");
const QString K2 = QStringLiteral("2026-12-25-08-14-03.txt");
// A conflict copy of K, and the key of the note it becomes on every computer.
const QString CopyOfK
    = QStringLiteral("2026-12-25-08-14-02.sync-conflict-20261225-091500-ABCDEFG.txt");
const QString KC = QStringLiteral("2026-12-25-08-14-02 冲突 20261225-091500 ABCDEFG.txt");

// A store, a fake folder and the sync between them, with the records in a folder of their own.
struct Rig
{
    test::TempStore temp;
    NoteStore *store = nullptr;
    QTemporaryDir stateDir;
    FakeFolder folder;
    test::FakeClock clock;
    std::unique_ptr<FolderStates> states;
    std::unique_ptr<NoteTexts> texts;
    std::unique_ptr<TextsReads> reads;
    std::unique_ptr<DirectWrites> writes;
    std::unique_ptr<Reconciler> sync;
    StoreWrites *through = nullptr; // in place of writes, when set
    qint64 nowMs = 0;
    qint64 quietMs = 0; // a burst of deletes judged at each sync, unless a test says otherwise

    bool open(const NoteStore::OpenOptions &options = {})
    {
        store = temp.create(options);
        if (!store)
            return false;
        Result<std::unique_ptr<FolderStates>> s
            = FolderStates::open(stateDir.filePath(QStringLiteral("agreed")), folder.path());
        Result<std::unique_ptr<NoteTexts>> t = NoteTexts::open({ temp.path(), {} });
        if (!s || !t)
            return false;
        states = std::move(*s);
        texts = std::move(*t);
        reads = std::make_unique<TextsReads>(*texts);
        writes = std::make_unique<DirectWrites>(*store, clock);
        return reopen();
    }
    // A new start: the records read again, nothing else kept.
    bool reopen()
    {
        sync = std::make_unique<Reconciler>(folder, *reads, through ? *through : *writes, *states);
        sync->setTimer([this] { return nowMs; });
        sync->setQuietMs(quietMs);
        return sync->load().ok();
    }

    QStringList notes() const
    {
        QStringList out;
        Result<std::vector<NoteRow>> rows = test::ListNoteRows(*store);
        for (const NoteRow &r : *rows)
            out << r.key + u'=' + store->readNoteText(r.key)->value_or(QStringLiteral("?"));
        out.sort();
        return out;
    }
    QStringList files() const
    {
        QStringList out;
        for (const auto &[name, bytes] : folder.noteFiles())
            out << name + u'=' + QString::fromUtf8(bytes);
        return out;
    }
};

QString NoNote()
{
    return {};
}

// The store's writes as the sync asks for them; before runs ahead of each batch.
struct CountedWrites final : StoreWrites
{
    explicit CountedWrites(StoreWrites &to)
        : inner(to)
    { }
    Result<StoreOutcome> apply(const StoreChange &change) override
    {
        singles += change.kind == StoreChange::Kind::Add ? 0 : 1;
        return inner.apply(change);
    }
    StoreBatch applyAll(const std::vector<StoreChange> &changes) override
    {
        batches << qsizetype(changes.size());
        if (before)
            before();
        return inner.applyAll(changes);
    }
    Result<std::vector<QString>> restore(const std::vector<QString> &keys) override
    {
        return inner.restore(keys);
    }
    StoreWrites &inner;
    int singles = 0;
    QList<qsizetype> batches;
    std::function<void()> before;
};

QString Nfc(const QString &s)
{
    return s.normalized(QString::NormalizationForm_C);
}

// The carrier's own scan of a folder: a name that is no NFC is renamed NFC, unless that name is
// taken (then it is carried nowhere).
void Normalise(FakeFolder &folder)
{
    for (const auto &[name, bytes] : folder.noteFiles()) {
        if (Nfc(name) != name && !folder.bytesOf(Nfc(name))) {
            folder.drop(name);
            folder.put(Nfc(name), bytes);
        }
    }
}

// The carrier between two computers' folders, after one of them changed: every NFC file that
// differs goes across, every one gone goes from the other too. The names it changed in to.
QSet<QString> Carry(FakeFolder &from, FakeFolder &to)
{
    Normalise(from);
    const std::map<QString, QByteArray> there = from.noteFiles();
    QSet<QString> changed;
    for (const auto &[name, bytes] : there) {
        if (Nfc(name) == name && to.bytesOf(name) != bytes) {
            to.put(name, bytes);
            changed << name;
        }
    }
    for (const auto &[name, bytes] : to.noteFiles()) {
        if (!there.contains(name) && Nfc(name) == name) {
            to.drop(name);
            changed << name;
        }
    }
    return changed;
}

QStringList TrashOf(NoteStore &store)
{
    QStringList keys;
    const Result<std::vector<TrashItem>> trash = store.listTrash();
    if (!trash)
        return { QStringLiteral("<unreadable>") };
    for (const TrashItem &t : *trash)
        keys << t.key;
    keys.sort();
    return keys;
}

} // namespace

class TestNotesFolder : public QObject
{
    Q_OBJECT
private slots:
    void fileNames_data();
    void fileNames();
    void folderNames_data();
    void folderNames();
    void threeWay_data();
    void threeWay();
    void fileTexts_data();
    void fileTexts();
    void hashes_data();
    void hashes();
    void conflictCopies_data();
    void conflictCopies();
    void conflictConverges_data();
    void conflictConverges();
    void namesCarried_data();
    void namesCarried();
    void longKeysWrittenBack();
    void deletesRefused_data();
    void deletesRefused();
    void skippedListedOnce();
    void foreignFolderLeftAlone();
    void checkedWrites_data();
    void checkedWrites();
    void landedWhileTurningOn();
    void manyLanding();
    void folderRefuses_data();
    void folderRefuses();
    void storeFull();
    void replacedWhileRead_data();
    void replacedWhileRead();
    void touchedFile_data();
    void touchedFile();
    void diskFolder();
    void createKeepsLanded_data();
    void createKeepsLanded();
    void largeFolderListed();
    void recordsKept();
    void recordTable();
    void watch();
};

void TestNotesFolder::fileNames_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name"); // empty: a hashed "%%-" name

    QTest::newRow("clock key") << K << K;
    QTest::newRow("chinese") << QStringLiteral("笔记 一.txt") << QStringLiteral("笔记 一.txt");
    QTest::newRow("slash") << QStringLiteral("a/b.txt") << QStringLiteral("%a%2Fb.txt");
    QTest::newRow("percent") << QStringLiteral("%41") << QStringLiteral("%%2541");
    QTest::newRow("hidden") << QStringLiteral(".profile") << QStringLiteral("%.profile");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("%.");
    QTest::newRow("dotdot") << QStringLiteral("..") << QStringLiteral("%..");
    QTest::newRow("backup") << QStringLiteral("a.txt~") << QStringLiteral("%a.txt%7E");
    QTest::newRow("tilde first") << QStringLiteral("~x") << QStringLiteral("%~x");
    QTest::newRow("control") << QStringLiteral("a\r\nb") << QStringLiteral("%a%0D%0Ab");
    QTest::newRow("nul") << QString(QChar(0)) << QStringLiteral("%%00");
    QTest::newRow("escaped hashed-like") << QStringLiteral("%-x/") << QStringLiteral("%%25-x%2F");
    QTest::newRow("like a conflict copy")
        << QStringLiteral("a.sync-conflict-20261225-081402-ABCDEFG.txt")
        << QStringLiteral("%a%2Esync-conflict-20261225-081402-ABCDEFG%2Etxt");
    QTest::newRow("201 bytes") << QString(201, u'x') << u'%' + QString(201, u'x');
    QTest::newRow("216 bytes") << QString(216, u'x') << u'%' + QString(216, u'x');
    QTest::newRow("230 bytes") << QString(230, u'x') << QString();
    QTest::newRow("300 bytes") << QString(300, u'x') << QString();
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QString();
    QTest::newRow("nfc") << QStringLiteral("caf\u00e9.txt") << QStringLiteral("caf\u00e9.txt");
    QTest::newRow("nfd") << QStringLiteral("cafe\u0301.txt") << QStringLiteral("%cafe%CC%81.txt");
    // The vowel that joins the consonant before it in NFC is escaped; the rest stay readable.
    QTest::newRow("nfd hangul") << QStringLiteral("\u1112\u1161\u11ab")
                                << QStringLiteral("%\u1112%E1%85%A1\u11ab");
    QTest::newRow("nfd, escaped already")
        << QStringLiteral("a/e\u0301") << QStringLiteral("%a%2Fe%CC%81");
    QTest::newRow("part of a conflict copy's name")
        << QStringLiteral("a.sync-conflict-1.txt") << QStringLiteral("a.sync-conflict-1.txt");
}

void TestNotesFolder::fileNames()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    const QString made = fileNameForKey(key);
    // Room for the carrier's conflict copy of it.
    QVERIFY(made.toUtf8().size() + ConflictCopyBytes <= 255);
    QVERIFY(!made.contains(u'/'));
    QCOMPARE(made.normalized(QString::NormalizationForm_C), made);
    const NameMeaning m = meaningOf(made.toUtf8());
    if (name.isEmpty()) {
        QVERIFY2(made.startsWith(QStringLiteral("%%-")), qPrintable(made));
        QCOMPARE(m.kind, NameKind::Hashed);
        QCOMPARE(fileNameForKey(key), made); // the same every time
    } else {
        QCOMPARE(made, name);
        QCOMPARE(m.kind, NameKind::Note);
        QCOMPARE(m.key, key);
    }
}

void TestNotesFolder::folderNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<NameKind>("kind");
    QTest::addColumn<QString>("original");

    QTest::newRow("note") << K.toUtf8() << NameKind::Note << QString();
    QTest::newRow("carrier's temporary")
        << QByteArray(".syncthing.2026-12-25-08-14-02.txt.tmp") << NameKind::Ignored << QString();
    QTest::newRow("other temporary")
        << QByteArray("~syncthing~a.txt.tmp") << NameKind::Ignored << QString();
    QTest::newRow("versions") << QByteArray(".stversions") << NameKind::Ignored << QString();
    QTest::newRow("marker") << MarkerName.toUtf8() << NameKind::Ignored << QString();
    QTest::newRow("backup") << QByteArray("a.txt~") << NameKind::Ignored << QString();
    QTest::newRow("conflict copy")
        << QByteArray("2026-12-25-08-14-02.sync-conflict-20261225-091500-ABCDEFG.txt")
        << NameKind::Conflict << K;
    QTest::newRow("conflict copy without extension")
        << QByteArray("abc.sync-conflict-20261225-091500-ABCDEFG") << NameKind::Conflict
        << QStringLiteral("abc");
    QTest::newRow("odd bytes") << QByteArray("a\xff\xfe.txt") << NameKind::NotUtf8 << QString();
    QTest::newRow("escape no key makes") << QByteArray("%x") << NameKind::Foreign << QString();
    // Renamed NFC by the carrier soon; no key of ours is written under it.
    QTest::newRow("nfd") << QStringLiteral("cafe\u0301.txt").toUtf8() << NameKind::NotNfc
                         << QString();
}

void TestNotesFolder::folderNames()
{
    QFETCH(QByteArray, name);
    QFETCH(NameKind, kind);
    QFETCH(QString, original);
    const NameMeaning m = meaningOf(name);
    QCOMPARE(m.kind, kind);
    if (kind == NameKind::Conflict)
        QCOMPARE(m.original, original);
}

void TestNotesFolder::threeWay_data()
{
    // Each side: the text it held when both last agreed, and holds now (null: none).
    QTest::addColumn<QString>("agreed");
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("incremental"); // syncSome on the key, as a change is seen
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("keptBoth");

    const QString a = QStringLiteral("甲\r\n一");
    const QString b = QStringLiteral("乙");
    const QString c = QStringLiteral("丙");
    auto one
        = [](const QString &key, const QString &text) { return QStringList { key + u'=' + text }; };
    const QStringList none;
    for (const bool inc : { false, true }) {
        const char *way = inc ? " (as seen)" : " (full)";
        auto row = [way](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(QString::fromLatin1(name) + QLatin1String(way)));
        };
        row("in step") << a << a << a << inc << one(K, a) << one(K, a) << 0;
        row("store changed") << a << b << a << inc << one(K, b) << one(K, b) << 0;
        row("folder changed") << a << a << b << inc << one(K, b) << one(K, b) << 0;
        row("both changed alike") << a << b << b << inc << one(K, b) << one(K, b) << 0;
        row("both changed differently")
            << a << b << c << inc << one(K, b) + one(K2, c) << one(K, b) + one(K2, c) << 1;
        row("deleted in store") << a << NoNote() << a << inc << none << none << 0;
        row("deleted in folder") << a << a << NoNote() << inc << none << none << 0;
        row("deleted in store, changed in folder")
            << a << NoNote() << c << inc << one(K, c) << one(K, c) << 0;
        row("deleted in folder, changed in store")
            << a << b << NoNote() << inc << one(K, b) << one(K, b) << 0;
        row("deleted on both") << a << NoNote() << NoNote() << inc << none << none << 0;
        row("new in store") << NoNote() << a << NoNote() << inc << one(K, a) << one(K, a) << 0;
        row("new in folder") << NoNote() << NoNote() << a << inc << one(K, a) << one(K, a) << 0;
        row("new on both alike") << NoNote() << a << a << inc << one(K, a) << one(K, a) << 0;
        // The same key made on two machines in the same second.
        row("new on both differently")
            << NoNote() << a << c << inc << one(K, a) + one(K2, c) << one(K, a) + one(K2, c) << 1;
    }
}

void TestNotesFolder::threeWay()
{
    QFETCH(QString, agreed);
    QFETCH(QString, store);
    QFETCH(QString, folder);
    QFETCH(bool, incremental);
    QFETCH(QStringList, notes);
    QFETCH(QStringList, files);
    QFETCH(int, keptBoth);

    Rig rig;
    QVERIFY(rig.open());
    if (!agreed.isNull()) {
        QVERIFY(rig.store->InsertNote(K, agreed));
        const SyncReport first = rig.sync->syncAll();
        QVERIFY(first.errors.empty());
        QCOMPARE(rig.files(), QStringList { K + u'=' + agreed });
        if (store.isNull())
            QVERIFY(rig.store->DeleteNote(K));
        else if (store != agreed)
            QVERIFY(rig.store->UpdateNote(K, store));
        if (folder.isNull())
            rig.folder.drop(K);
        else if (folder != agreed)
            rig.folder.put(K, folder.toUtf8());
    } else {
        QVERIFY(rig.folder.mark());
        if (!store.isNull())
            QVERIFY(rig.store->InsertNote(K, store));
        if (!folder.isNull())
            rig.folder.put(K, folder.toUtf8());
    }
    const SyncReport report = incremental ? rig.sync->syncSome({ K }, { K }) : rig.sync->syncAll();
    QVERIFY(report.errors.empty());
    QVERIFY(report.retry.isEmpty());
    QCOMPARE(rig.notes(), notes);
    QCOMPARE(rig.files(), files);
    QCOMPARE(int(report.keptBoth.size()), keptBoth);
    if (keptBoth) {
        QCOMPARE(report.keptBoth.front().key, K);
        QCOMPARE(report.keptBoth.front().newKey, K2);
    }
    // Then both are in step: a new start finds nothing to do, and stays so.
    QVERIFY(rig.reopen());
    const SyncReport again = rig.sync->syncAll();
    QCOMPARE(again.filesWritten + again.filesRemoved + again.notesTaken + again.notesDeleted, 0);
    QCOMPARE(rig.notes(), notes);
}

void TestNotesFolder::fileTexts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("utf-8, LF") << QByteArray("甲\n乙\n") << QStringLiteral("甲\r\n乙\r\n");
    QTest::newRow("lone CR") << QByteArray("a\rb") << QStringLiteral("a\r\nb");
    QTest::newRow("CR LF kept") << QByteArray("a\r\nb") << QStringLiteral("a\r\nb");
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    QTest::newRow("utf-16 with mark")
        << QByteArray(utf16(QStringLiteral("甲\n"))) << QStringLiteral("甲\r\n");
    QTest::newRow("gb18030") << QByteArray("\xbc\xd7") << QStringLiteral("甲");
}

void TestNotesFolder::fileTexts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.folder.mark());
    rig.folder.put(K, bytes);
    QVERIFY(rig.sync->syncAll().errors.empty());
    QCOMPARE(rig.notes(), QStringList { K + u'=' + text });
    // The file from elsewhere is left as it came, and counts as in step.
    QCOMPARE(rig.folder.bytesOf(K), bytes);
    QVERIFY(rig.reopen());
    QCOMPARE(rig.sync->syncAll().filesWritten, 0);
}

void TestNotesFolder::hashes_data()
{
    // Stored in the records beside the folder: a hash that changed would make every note of an
    // existing folder look changed on both sides. XXH64, seed 0, over the bytes (and over a
    // text's UTF-16, little-endian); the first four are the algorithm's reference values, the
    // last what the records of earlier versions hold.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("text"); // bytes is UTF-8 of a text hashed as UTF-16
    QTest::addColumn<quint64>("hash");
    QTest::newRow("empty") << QByteArray() << false << Q_UINT64_C(0xEF46DB3751D8E999);
    QTest::newRow("a") << QByteArray("a") << false << Q_UINT64_C(0xD24EC4F1A98C6E5B);
    QTest::newRow("abc") << QByteArray("abc") << false << Q_UINT64_C(0x44BC2CF5AD770999);
    // 32 bytes and more, then a 4-byte and single bytes at its end.
    QTest::newRow("39 bytes") << QByteArray("Nobody inspects the spammish repetition") << false
                              << Q_UINT64_C(0xFBCEA83C8A378BF1);
    QTest::newRow("text") << QByteArray("甲乙\r\nNobody inspects the spammish repetition") << true
                          << Q_UINT64_C(0x576CF93D49EDE823);
}

void TestNotesFolder::hashes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, text);
    QFETCH(quint64, hash);
    const Hash got = text ? textHash(QString::fromUtf8(bytes)) : bytesHash(bytes);
    QCOMPARE(QString::number(quint64(got), 16), QString::number(hash, 16));
}

void TestNotesFolder::conflictCopies_data()
{
    QTest::addColumn<QString>("copy");
    QTest::addColumn<QString>("winner"); // what the carrier put at the note's own name; null: none
    QTest::addColumn<QStringList>("notes");

    const QString a = QStringLiteral("甲");
    QTest::newRow("another text") << QStringLiteral(
        "乙") << QString() << QStringList { K + QStringLiteral("=甲"), KC + QStringLiteral("=乙") };
    QTest::newRow("the store's own text")
        << a << QString() << QStringList { K + QStringLiteral("=甲") };
    // The copy keeps the store's text while the winner, seen later, replaces it: both stay.
    QTest::newRow("the store's text, the winner coming")
        << a << QStringLiteral("丙")
        << QStringList { K + QStringLiteral("=丙"), KC + QStringLiteral("=甲") };
}

void TestNotesFolder::conflictCopies()
{
    QFETCH(QString, copy);
    QFETCH(QString, winner);
    QFETCH(QStringList, notes);
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.store->InsertNote(K, QStringLiteral("甲")));
    QVERIFY(rig.sync->syncAll().errors.empty());
    const QString name = CopyOfK;
    rig.folder.put(name, copy.toUtf8());
    if (!winner.isNull())
        rig.folder.put(K, winner.toUtf8());
    const SyncReport report = rig.sync->syncSome({ name }, {});
    QVERIFY(report.errors.empty());
    QVERIFY(!rig.folder.bytesOf(name));
    QCOMPARE(int(report.keptBoth.size()), notes.size() - 1);
    QVERIFY(rig.sync->syncSome({ K }, {}).errors.empty());
    notes.sort();
    QCOMPARE(rig.notes(), notes);
    QCOMPARE(rig.files().size(), notes.size());
}

void TestNotesFolder::conflictConverges_data()
{
    QTest::addColumn<bool>("together"); // A sees the copy and the winner in one look
    QTest::addColumn<bool>("nextTaken"); // B made a note of its own in the next second meanwhile
    QTest::addColumn<QString>("key");
    QTest::newRow("copy and winner seen together") << true << false << K;
    QTest::newRow("the winner taken first") << false << false << K;
    QTest::newRow("the next key taken on one side") << true << true << K;
    // Its file names the key in its first line, and so does the copy.
    QTest::newRow("a key too long for a name")
        << true << false << QStringLiteral("很长的标题").repeated(24) + QStringLiteral(".txt");
}

void TestNotesFolder::conflictConverges()
{
    // One note edited on two computers while apart; the carrier keeps B's text under the
    // note's name and A's in a conflict copy, on both. Both stores end with the same notes.
    QFETCH(bool, together);
    QFETCH(bool, nextTaken);
    QFETCH(QString, key);
    const QString name = fileNameForKey(key);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString copy = (dot < 0 ? name : name.left(dot))
        + QStringLiteral(".sync-conflict-20261225-091500-ABCDEFG")
        + (dot < 0 ? QString() : name.mid(dot));
    auto bytes = [&](const QString &text) { return fileBytesOf(name, key, text); };
    Rig a, b;
    QVERIFY(a.open());
    QVERIFY(b.open());
    for (Rig *r : { &a, &b }) {
        QVERIFY(r->store->InsertNote(key, QStringLiteral("原文")));
        QVERIFY(r->sync->syncAll().errors.empty());
    }
    QVERIFY(a.store->UpdateNote(key, QStringLiteral("甲改的")));
    QVERIFY(b.store->UpdateNote(key, QStringLiteral("乙改的")));
    if (nextTaken)
        QVERIFY(b.store->InsertNote(K2, QStringLiteral("乙新写的")));
    for (Rig *r : { &a, &b })
        QVERIFY(r->sync->syncSome({}, { key, K2 }).errors.empty());
    // The carrier: on A the own file moves to the copy and B's takes its name; B gets the copy.
    QCOMPARE(a.folder.bytesOf(name), bytes(QStringLiteral("甲改的")));
    a.folder.drop(name);
    a.folder.put(copy, bytes(QStringLiteral("甲改的")));
    a.folder.put(name, bytes(QStringLiteral("乙改的")));
    b.folder.put(copy, bytes(QStringLiteral("甲改的")));
    std::vector<KeptBoth> keptA;
    auto look = [](Rig &r, const QSet<QString> &names, std::vector<KeptBoth> &kept) {
        const SyncReport report = r.sync->syncSome(names, {});
        kept.insert(kept.end(), report.keptBoth.begin(), report.keptBoth.end());
        return report.errors.empty();
    };
    if (together) {
        QVERIFY(look(a, { name, copy }, keptA));
    } else {
        QVERIFY(look(a, { name }, keptA));
        QVERIFY(look(a, { copy }, keptA));
    }
    std::vector<KeptBoth> keptB;
    QVERIFY(look(b, { copy }, keptB));
    // Both made the same note of the copy.
    QCOMPARE(int(keptA.size()), 1);
    QCOMPARE(int(keptB.size()), 1);
    QCOMPARE(keptA.front().newKey, keptB.front().newKey);
    // The carrier again: each folder's new files reach the other.
    for (const auto &[from, to] : { std::pair { &a, &b }, std::pair { &b, &a } }) {
        for (const auto &[landed, landedBytes] : from->folder.noteFiles()) {
            if (!to->folder.bytesOf(landed)) {
                to->folder.put(landed, landedBytes);
                QVERIFY(to->sync->syncSome({ landed }, {}).errors.empty());
            }
        }
    }
    for (Rig *r : { &a, &b })
        QVERIFY(r->sync->syncAll().errors.empty());
    QStringList both { conflictNoteKey(key, QStringLiteral("20261225-091500 ABCDEFG"))
                           + QStringLiteral("=甲改的"),
                       key + QStringLiteral("=乙改的") };
    if (nextTaken)
        both << K2 + QStringLiteral("=乙新写的");
    both.sort();
    QCOMPARE(a.notes(), both);
    QCOMPARE(b.notes(), both);
    QCOMPARE(a.files(), b.files());
    // Each side says whose text moved, though the winner's file came first.
    QVERIFY(keptA.front().ownMoved);
    QVERIFY(!keptB.front().ownMoved);
}

void TestNotesFolder::namesCarried_data()
{
    QTest::addColumn<QStringList>("keys");
    // How the folder was written before: "" as now; "no key line": "%%-" files without one;
    // "nfd": a name in NFD, as the key; "nfd made nfc": that, renamed NFC by the carrier; "long
    // escaped": an escaped name with no room for a conflict copy's.
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("full"); // the other computer looks at every name, not those landed

    const QString longChinese = QStringLiteral("很长的标题").repeated(24) + QStringLiteral(".txt");
    const QString nfd = QStringLiteral("cafe\u0301.txt");
    QTest::newRow("120 chinese characters") << QStringList { longChinese } << QString() << false;
    QTest::newRow("120 chinese characters, every name looked at")
        << QStringList { longChinese } << QString() << true;
    QTest::newRow("250 ascii bytes")
        << QStringList { QString(246, u'x') + QStringLiteral(".txt") } << QString() << false;
    QTest::newRow("long and nfd") << QStringList { QStringLiteral("e\u0301").repeated(100)
                                                   + QStringLiteral(".txt") }
                                  << QString() << false;
    QTest::newRow("nfc and nfd twins")
        << QStringList { QStringLiteral("caf\u00e9.txt"), nfd } << QString() << false;
    QTest::newRow("nfd only") << QStringList { nfd } << QString() << false;
    QTest::newRow("nfd only, every name looked at") << QStringList { nfd } << QString() << true;
    QTest::newRow("hashed file without its key line")
        << QStringList { longChinese, K } << QStringLiteral("no key line") << false;
    QTest::newRow("nfd name kept") << QStringList { nfd, K } << QStringLiteral("nfd") << false;
    QTest::newRow("nfd name made nfc by the carrier")
        << QStringList { nfd, K } << QStringLiteral("nfd made nfc") << false;
    QTest::newRow("escaped name too long for a conflict copy")
        << QStringList { QString(226, u'x') + QStringLiteral(".txt"), K }
        << QStringLiteral("long escaped") << false;
}

void TestNotesFolder::namesCarried()
{
    // Two computers, their folders carried as the real carrier does (NFC names only, an NFD one
    // renamed NFC): every note arrives under its own key with its text exact, and later edits
    // and deletes on either side land on that same note.
    QFETCH(QStringList, keys);
    QFETCH(QString, before);
    QFETCH(bool, full);
    Rig a, b;
    QVERIFY(a.open());
    QVERIFY(b.open());
    QVERIFY(b.sync->syncAll().errors.empty());
    QStringList made;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString text = QStringLiteral("甲写的 %1\r\n第二行").arg(i);
        QVERIFY(a.store->InsertNote(keys[i], text));
        made << keys[i] + u'=' + text;
    }
    made.sort();
    QVERIFY(a.sync->syncAll().errors.empty());
    for (const auto &[name, bytes] : a.folder.noteFiles())
        QCOMPARE(Nfc(name), name);

    if (!before.isEmpty()) {
        // The folder as an earlier version wrote it, in step with its records.
        std::vector<FolderRecord> put;
        std::vector<QString> dropped;
        for (const QString &key : keys) {
            QString name = fileNameForKey(key);
            const QString text = a.store->readNoteText(key)->value_or(QString());
            const QByteArray bytes = text.toUtf8();
            if (before == u"no key line" && !name.startsWith(QStringLiteral("%%-")))
                continue;
            if (before.startsWith(u"nfd") || before == u"long escaped") {
                const QString old = before == u"long escaped" ? u'%' + key : key;
                if (Nfc(old) == old && old.toUtf8().size() <= MaxEscapedNameBytes)
                    continue;
                a.folder.drop(name);
                dropped.push_back(name);
                name = old;
            }
            a.folder.put(name, bytes);
            const FakeFolder::Entry e = *a.folder.stat(name);
            put.push_back({ name, key, textHash(text), bytesHash(bytes), e.size, e.stamp });
        }
        QVERIFY(a.states->write(put, dropped));
        if (before == u"nfd made nfc")
            Normalise(a.folder);
        QVERIFY(a.reopen());
        const SyncReport started = a.sync->syncAll();
        QVERIFY(started.errors.empty());
        QVERIFY2(started.skipped.isEmpty(), qPrintable(started.skipped.join(u'\n')));
        QCOMPARE(a.notes(), made);
        QVERIFY(TrashOf(*a.store).isEmpty());
        for (const auto &[name, bytes] : a.folder.noteFiles())
            QCOMPARE(Nfc(name), name);
    }

    // One side's change carried to the other, which looks at what landed (or at every name).
    auto carry = [full](Rig &from, Rig &to) {
        const QSet<QString> landed = Carry(from.folder, to.folder);
        const SyncReport r = full ? to.sync->syncAll() : to.sync->syncSome(landed, {});
        return r.errors.empty() && r.skipped.isEmpty() && Carry(to.folder, from.folder).isEmpty();
    };
    QVERIFY(carry(a, b));
    QCOMPARE(b.notes(), made);

    // Edited on B, then on A: each lands on the same note on the other side.
    QStringList edited;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString text = QStringLiteral("乙改的 %1").arg(i);
        QVERIFY(b.store->UpdateNote(keys[i], text));
        edited << keys[i] + u'=' + text;
    }
    edited.sort();
    QVERIFY(b.sync->syncSome({}, QSet<QString>(keys.begin(), keys.end())).errors.empty());
    QVERIFY(carry(b, a));
    QCOMPARE(a.notes(), edited);
    QVERIFY(a.store->UpdateNote(keys.front(), QStringLiteral("甲又改了")));
    QVERIFY(a.sync->syncSome({}, { keys.front() }).errors.empty());
    QVERIFY(carry(a, b));
    QCOMPARE(b.store->readNoteText(keys.front())->value_or(QString()), QStringLiteral("甲又改了"));

    // Deleted on B: gone on A too, into the trash, and nothing else is.
    QVERIFY(b.store->DeleteNote(keys.front()));
    QVERIFY(b.sync->syncSome({}, { keys.front() }).errors.empty());
    QVERIFY(carry(b, a));
    for (Rig *r : { &a, &b }) {
        QVERIFY(r->sync->syncAll().errors.empty());
        QCOMPARE(r->notes().size(), keys.size() - 1);
        QVERIFY(!r->store->readNoteText(keys.front())->has_value());
        QCOMPARE(TrashOf(*r->store), QStringList { keys.front() });
    }
    QCOMPARE(a.notes(), b.notes());
    QCOMPARE(a.files(), b.files());
}

void TestNotesFolder::longKeysWrittenBack()
{
    // A folder emptied and refused, the notes written back: those too whose names are hashed.
    Rig rig;
    QVERIFY(rig.open());
    const QStringList keys { K, QString(300, u'x'), QStringLiteral("长").repeated(120) };
    for (const QString &key : keys)
        QVERIFY(rig.store->InsertNote(key, key.left(3)));
    QVERIFY(rig.sync->syncAll().errors.empty());
    const QStringList files = rig.files();
    QSet<QString> names;
    for (const QString &key : keys) {
        names << fileNameForKey(key);
        rig.folder.drop(fileNameForKey(key));
    }
    QCOMPARE(rig.sync->syncSome(names, {}).refusedDeletes, keys.size());
    QCOMPARE(rig.files(), QStringList());
    QVERIFY(rig.sync->resolveHeld(true).errors.empty());
    QCOMPARE(rig.files(), files);
    QCOMPARE(rig.notes().size(), keys.size());
}

void TestNotesFolder::deletesRefused_data()
{
    QTest::addColumn<int>("notes");
    QTest::addColumn<QString>("how"); // "marker", "folder", or files vanishing in batches
    QTest::addColumn<QList<int>>("batches");
    QTest::addColumn<qint64>("pauseMs"); // between batches
    QTest::addColumn<qint64>("quietMs"); // how long a burst waits; 0: each batch judged alone
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("restored"); // deleted before the guard tripped, then undone

    const QList<int> none;
    QTest::newRow("marker gone") << 20 << QStringLiteral("marker") << none << 0ll << 0ll << 20 << 0;
    QTest::newRow("folder gone") << 20 << QStringLiteral("folder") << none << 0ll << 0ll << 20 << 0;
    QTest::newRow("more than half at once")
        << 20 << QString() << QList<int> { 11 } << 0ll << 0ll << 20 << 0;
    QTest::newRow("half at once") << 20 << QString() << QList<int> { 10 } << 0ll << 0ll << 10 << 0;
    QTest::newRow("every file of a few")
        << 8 << QString() << QList<int> { 8 } << 0ll << 0ll << 8 << 0;
    QTest::newRow("both files of two")
        << 2 << QString() << QList<int> { 2 } << 0ll << 0ll << 2 << 0;
    QTest::newRow("the one file of one")
        << 1 << QString() << QList<int> { 1 } << 0ll << 0ll << 0 << 0;
    QTest::newRow("two of three") << 3 << QString() << QList<int> { 2 } << 0ll << 0ll << 1 << 0;
    // The first batch went before the second showed a mass delete: it comes back.
    QTest::newRow("a batch at a time, each judged")
        << 20 << QString() << QList<int> { 8, 8 } << 1000ll << 0ll << 20 << 8;
    QTest::newRow("a batch at a time, in one burst")
        << 20 << QString() << QList<int> { 6, 6 } << 1000ll << 3000ll << 20 << 0;
    QTest::newRow("batches far apart")
        << 20 << QString() << QList<int> { 8, 8 } << 60000ll << 3000ll << 4 << 0;
}

void TestNotesFolder::deletesRefused()
{
    QFETCH(int, notes);
    QFETCH(QString, how);
    QFETCH(QList<int>, batches);
    QFETCH(qint64, pauseMs);
    QFETCH(qint64, quietMs);
    QFETCH(int, left);
    QFETCH(int, restored);

    Rig rig;
    rig.quietMs = quietMs;
    QVERIFY(rig.open());
    QStringList keys;
    QDateTime t = rig.clock.time;
    for (int i = 0; i < notes; ++i, t = t.addSecs(1)) {
        keys << NoteKey(t);
        QVERIFY(rig.store->InsertNote(keys.back(), QString::number(i)));
    }
    QVERIFY(rig.sync->syncAll().errors.empty());
    QCOMPARE(rig.files().size(), notes);

    bool refused = false;
    if (how == u"marker" || how == u"folder") {
        if (how == u"marker")
            rig.folder.drop(MarkerName);
        else
            rig.folder.present = false;
        const SyncReport report = rig.sync->syncAll();
        QVERIFY(report.folderMissing);
        QVERIFY(rig.sync->syncSome(QSet<QString>(keys.begin(), keys.end()), {}).folderMissing);
        refused = true;
    }
    qsizetype gone = 0;
    qsizetype restoredSeen = 0;
    auto judge = [&](const SyncReport &report) {
        refused = refused || report.refusedDeletes > 0;
        restoredSeen += report.restoredDeletes;
        return report.settleInMs;
    };
    for (const int batch : batches) {
        QSet<QString> names;
        for (int i = 0; i < batch; ++i, ++gone) {
            rig.folder.drop(keys.at(gone));
            names.insert(keys.at(gone));
        }
        qint64 settle = judge(rig.sync->syncSome(names, {}));
        // The worker's timer, when a burst waits: nothing is deleted before it is over.
        for (qint64 waited = 0; settle >= 0 && waited + settle <= pauseMs; waited += settle) {
            QCOMPARE(test::ListNoteRows(*rig.store)->size(), size_t(notes - gone + batch));
            rig.nowMs += settle;
            settle = judge(rig.sync->syncSome({}, {}));
        }
        rig.nowMs += pauseMs;
    }
    for (qint64 settle = quietMs; settle >= 0; rig.nowMs += settle)
        settle = judge(rig.sync->syncSome({}, {}));
    QCOMPARE(test::ListNoteRows(*rig.store)->size(), size_t(left));
    QCOMPARE(refused, !how.isEmpty() || left > notes - gone);
    QCOMPARE(restoredSeen, restored);
    // What came back from the trash is a file again, exactly its text.
    for (qsizetype i = 0; i < restored; ++i)
        QCOMPARE(rig.folder.bytesOf(keys.at(i)), QString::number(i).toUtf8());
    // A new start's full sync of the same folder holds the deletes as well.
    if (left == notes && how.isEmpty() && restored == 0) {
        QVERIFY(rig.reopen());
        SyncReport report = rig.sync->syncAll();
        for (; report.settleInMs >= 0; report = rig.sync->syncSome({}, {}))
            rig.nowMs += report.settleInMs;
        QCOMPARE(report.refusedDeletes, gone);
        QCOMPARE(test::ListNoteRows(*rig.store)->size(), size_t(notes));
    }
}

void TestNotesFolder::skippedListedOnce()
{
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.folder.mark());
    using Type = FakeFolder::Entry::Type;
    rig.folder.put(QStringLiteral("binary.txt"), QByteArray("a\0b", 3));
    rig.folder.put(QStringLiteral("big.txt"), QByteArray(MaxFileBytes + 1, 'x'));
    rig.folder.put(QStringLiteral("link.txt"), QByteArray(), Type::Link);
    rig.folder.put(QStringLiteral("sub"), QByteArray(), Type::Folder);
    rig.folder.put(QStringLiteral("%zz"), QByteArray("x"));
    rig.folder.files[QByteArray("\xff.txt")] = { QByteArray("x"), Type::Regular, 1 };
    // Names no key of ours is written under: control characters, too long for a plain name.
    const QStringList odd { QStringLiteral("a\u0001b.txt"), QStringLiteral("换\n行.txt"),
                            QString(251, u'a') + QStringLiteral(".txt"),
                            QString(83, u'甲') + QStringLiteral(".txt") };
    for (const QString &name : odd)
        rig.folder.put(name, QByteArray("x"));
    rig.folder.put(QStringLiteral("good.txt"), QByteArray("好"));
    const SyncReport first = rig.sync->syncAll();
    QVERIFY(first.errors.empty());
    QCOMPARE(first.skipped.size(), 6 + odd.size());
    QCOMPARE(rig.notes(), QStringList { QStringLiteral("good.txt=好") });
    const SyncReport second = rig.sync->syncAll();
    QVERIFY(second.skipped.isEmpty());
    // Seen as they land, as the watch names them: the same, and none is written or removed.
    QSet<QString> landed(odd.begin(), odd.end());
    for (const auto &[name, file] : rig.folder.files)
        landed.insert(QString::fromUtf8(name));
    const std::map<QByteArray, FakeFolder::File> before = rig.folder.files;
    const SyncReport seen = rig.sync->syncSome(landed, {});
    QVERIFY(seen.errors.empty());
    QVERIFY(seen.skipped.isEmpty());
    QCOMPARE(seen.filesWritten + seen.filesRemoved + seen.notesTaken + seen.notesDeleted, 0);
    QVERIFY(rig.folder.files == before);
    QCOMPARE(rig.notes(), QStringList { QStringLiteral("good.txt=好") });
}

void TestNotesFolder::foreignFolderLeftAlone()
{
    // A folder of the user's own files is no notes folder: nothing is taken or written there.
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.store->InsertNote(K, QStringLiteral("甲")));
    rig.folder.put(QStringLiteral("letter.txt"), QByteArray("Dear"));
    const SyncReport report = rig.sync->syncAll();
    QCOMPARE(report.errors.size(), 1u);
    QCOMPARE(report.errors.front().kind, Error::Kind::NotesFolderNotEmpty);
    QCOMPARE(rig.files(), QStringList { QStringLiteral("letter.txt=Dear") });
    QCOMPARE(rig.notes(), QStringList { K + QStringLiteral("=甲") });
    // The carrier's own hidden files do not count.
    rig.folder.drop(QStringLiteral("letter.txt"));
    rig.folder.put(QStringLiteral(".stfolder"), QByteArray(), FakeFolder::Entry::Type::Folder);
    QVERIFY(rig.sync->syncAll().errors.empty());
    QCOMPARE(rig.folder.bytesOf(K), QStringLiteral("甲").toUtf8());
}

void TestNotesFolder::checkedWrites_data()
{
    QTest::addColumn<bool>("batched");
    QTest::newRow("one") << false;
    QTest::newRow("in a batch") << true;
}

void TestNotesFolder::checkedWrites()
{
    // A save between the decision and the write: the write is refused and the save stands.
    QFETCH(bool, batched);
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.store->InsertNote(K, QStringLiteral("甲")));
    QVERIFY(rig.store->InsertNote(K2, QStringLiteral("乙")));
    const Hash seen = textHash(QStringLiteral("甲"));
    QVERIFY(rig.store->UpdateNote(K, QStringLiteral("saved")));
    for (const StoreChange::Kind kind : { StoreChange::Kind::Put, StoreChange::Kind::Delete }) {
        const StoreChange change { kind, K, QStringLiteral("folder"), seen };
        if (batched) {
            // Beside a change that still meets its note, which goes ahead.
            const StoreChange other { StoreChange::Kind::Put, K2, QStringLiteral("乙!"),
                                      textHash(QStringLiteral("乙")) };
            const StoreBatch out = rig.writes->applyAll({ change, other });
            QVERIFY(!out.error);
            QCOMPARE(out.outcomes.size(), 2u);
            QVERIFY(!out.outcomes[0].done);
            QVERIFY(out.outcomes[1].done);
            QVERIFY(rig.store->UpdateNote(K2, QStringLiteral("乙")));
        } else {
            const Result<StoreOutcome> out = rig.writes->apply(change);
            QVERIFY(out);
            QVERIFY(!out->done);
        }
        QCOMPARE(rig.notes(),
                 QStringList({ K + QStringLiteral("=saved"), K2 + QStringLiteral("=乙") }));
    }
}

void TestNotesFolder::manyLanding()
{
    // Files landing together go to the store in one batch, each checked as a single write is.
    Rig rig;
    QVERIFY(rig.open());
    const QStringList kept { K, K2, NoteKey(rig.clock.time.addDays(-1)) };
    for (const QString &key : kept)
        QVERIFY(rig.store->InsertNote(key, key + QStringLiteral(" 原文")));
    QVERIFY(rig.sync->syncAll().errors.empty());
    CountedWrites counted(*rig.writes);
    rig.through = &counted;
    QVERIFY(rig.reopen());

    const int landing = int(BatchRows) + 500; // more than one transaction holds
    QSet<QString> names;
    QDateTime t = rig.clock.time.addYears(1);
    for (int i = 0; i < landing; ++i, t = t.addSecs(1)) {
        names.insert(NoteKey(t));
        rig.folder.put(NoteKey(t), QByteArray::number(i));
    }
    rig.folder.put(K, QByteArray("改过"));
    rig.folder.put(K2, QByteArray("又改过"));
    rig.folder.drop(kept[2]);
    names += QSet<QString>(kept.begin(), kept.end());
    // The window saves one of them after the decision: that save stands, its file is taken later.
    counted.before = [&] { QVERIFY(rig.store->UpdateNote(K2, QStringLiteral("刚保存"))); };
    const SyncReport report = rig.sync->syncSome(names, {});
    QVERIFY(report.errors.empty());
    QCOMPARE(counted.singles, 0);
    QCOMPARE(counted.batches, QList<qsizetype> { landing + 3 });
    QCOMPARE(report.notesTaken, landing + 1);
    QCOMPARE(report.notesDeleted, 1);
    QCOMPARE(report.retry, QSet<QString> { K2 });
    QCOMPARE(test::ListNoteRows(*rig.store)->size(), size_t(landing + 2));
    QCOMPARE(rig.store->readNoteText(K)->value_or(QString()), QStringLiteral("改过"));
    QCOMPARE(rig.store->readNoteText(K2)->value_or(QString()), QStringLiteral("刚保存"));
    // The replaced text is a version, the deleted note is in the trash.
    const Result<std::vector<NoteVersion>> versions = rig.store->listVersions(K);
    QVERIFY(versions && versions->size() == 1);
    QCOMPARE(rig.store->versionText(versions->front().id)->value_or(QString()),
             K + QStringLiteral(" 原文"));
    const Result<std::vector<TrashItem>> trash = rig.store->listTrash();
    QVERIFY(trash && trash->size() == 1);
    QCOMPARE(trash->front().key, kept[2]);

    // The refused one, looked at again, keeps both texts; then a new start finds all in step.
    counted.before = {};
    const SyncReport again = rig.sync->syncSome(report.retry, {});
    QVERIFY(again.errors.empty());
    QCOMPARE(int(again.keptBoth.size()), 1);
    QVERIFY(rig.reopen());
    const SyncReport start = rig.sync->syncAll();
    QCOMPARE(start.filesWritten + start.filesRemoved + start.notesTaken + start.notesDeleted, 0);
}

void TestNotesFolder::folderRefuses_data()
{
    QTest::addColumn<Error::Refusal>("refusal");
    QTest::newRow("read-only") << Error::Refusal::ReadOnly;
    QTest::newRow("full disk") << Error::Refusal::DiskFull;
}

void TestNotesFolder::folderRefuses()
{
    // While the folder takes no writes the store changes on: nothing is lost, one error is told,
    // the records stay with what the folder holds, and once it takes writes again all catch up.
    QFETCH(Error::Refusal, refusal);
    Rig rig;
    QVERIFY(rig.open());
    QStringList keys;
    for (int i = 0; i < 6; ++i)
        keys << NoteKey(rig.clock.time.addSecs(3600 * i));
    for (int i = 0; i < 3; ++i)
        QVERIFY(rig.store->InsertNote(keys[i], QStringLiteral("原文 %1").arg(i)));
    const QString conflict
        = keys[0].chopped(4) + QStringLiteral(".sync-conflict-20261225-091500-ABCDEFG.txt");
    QVERIFY(rig.sync->syncAll().errors.empty());

    rig.folder.refusing = refusal;
    QVERIFY(rig.store->UpdateNote(keys[0], QStringLiteral("改过")));
    QVERIFY(rig.store->DeleteNote(keys[1]));
    QVERIFY(rig.store->InsertNote(keys[3], QStringLiteral("新的 3")));
    QVERIFY(rig.store->InsertNote(keys[4], QStringLiteral("新的 4")));
    // Changed on both sides, and a conflict copy: kept once each, however often tried.
    QVERIFY(rig.store->UpdateNote(keys[2], QStringLiteral("这边改的")));
    rig.folder.put(keys[2], QByteArray("那边改的"));
    rig.folder.put(conflict, QByteArray("冲突的"));
    const QSet<QString> all(keys.begin(), keys.end());
    for (int start = 0; start < 2; ++start) {
        const SyncReport report = start ? rig.sync->syncAll()
                                        : rig.sync->syncSome(all + QSet<QString> { conflict }, {});
        QCOMPARE(report.errors.size(), 1u);
        QCOMPARE(report.errors.front().kind, Error::Kind::NotesFolderFileUnwritable);
        QCOMPARE(report.errors.front().refusal, refusal);
        for (const int i : { 0, 3, 4 })
            QVERIFY2(report.retry.contains(keys[i]), qPrintable(keys[i]));
        QCOMPARE(rig.store->readNoteText(keys[0])->value_or(QString()), QStringLiteral("改过"));
        QCOMPARE(rig.folder.bytesOf(keys[0]), QStringLiteral("原文 0").toUtf8());
        // A new start reads the records again: they say what the folder holds, not the store.
        QVERIFY(rig.reopen());
    }
    rig.folder.refusing.reset();
    const SyncReport healed = rig.sync->syncAll();
    QVERIFY(healed.errors.empty());
    QVERIFY(healed.retry.isEmpty());
    const QStringList notes = rig.notes();
    QCOMPARE(rig.files(), notes);
    QCOMPARE(notes.size(), 6); // 0, 2 and its copy, 3, 4, the conflict's copy
    QVERIFY(notes.contains(keys[0] + QStringLiteral("=改过")));
    QVERIFY(notes.contains(keys[2] + QStringLiteral("=这边改的")));
    QVERIFY(!rig.folder.bytesOf(conflict));
    QVERIFY(rig.reopen());
    const SyncReport start = rig.sync->syncAll();
    QCOMPARE(start.filesWritten + start.filesRemoved + start.notesTaken + start.notesDeleted, 0);
}

void TestNotesFolder::storeFull()
{
    // The store's disk is full while files land: none is taken in part, the records stay as they
    // were, and once there is room all come in.
    test::FaultVfs vfs("tavrin-notesfolder-full");
    QVERIFY(vfs.registered());
    Rig rig;
    NoteStore::OpenOptions options;
    options.vfs = QString::fromStdString(vfs.name());
    QVERIFY(rig.open(options));
    QVERIFY(rig.store->InsertNote(K, QStringLiteral("甲")));
    QVERIFY(rig.sync->syncAll().errors.empty());
    QSet<QString> names { K };
    rig.folder.put(K, QByteArray("乙"));
    for (int i = 1; i <= 5; ++i) {
        names.insert(NoteKey(rig.clock.time.addDays(i)));
        rig.folder.put(NoteKey(rig.clock.time.addDays(i)), QByteArray::number(i));
    }
    vfs.failAfter(test::FaultVfs::Op::Write, 0, SQLITE_FULL);
    const SyncReport full = rig.sync->syncSome(names, {});
    vfs.heal();
    QCOMPARE(full.errors.size(), 1u);
    QCOMPARE(full.errors.front().refusal, Error::Refusal::DiskFull);
    QCOMPARE(full.retry, names);
    QCOMPARE(rig.notes(), QStringList { K + QStringLiteral("=甲") });
    QVERIFY(rig.reopen());
    const SyncReport room = rig.sync->syncSome(full.retry, {});
    QVERIFY(room.errors.empty());
    QCOMPARE(room.notesTaken, 6);
    QCOMPARE(rig.notes().size(), 6);
    QVERIFY(rig.notes().contains(K + QStringLiteral("=乙")));
    QCOMPARE(rig.files(), rig.notes());
}

void TestNotesFolder::replacedWhileRead_data()
{
    QTest::addColumn<bool>("readFirst");
    QTest::addColumn<bool>("incremental");
    for (const bool inc : { false, true }) {
        const char *way = inc ? " (as seen)" : " (full)";
        QTest::newRow(qPrintable(QStringLiteral("before its bytes are read") + QLatin1String(way)))
            << false << inc;
        QTest::newRow(qPrintable(QStringLiteral("after its bytes are read") + QLatin1String(way)))
            << true << inc;
    }
}

void TestNotesFolder::replacedWhileRead()
{
    // A file changed elsewhere and replaced again while it is read: the last text wins, nothing
    // is lost, and store and folder end in step.
    QFETCH(bool, readFirst);
    QFETCH(bool, incremental);
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.store->InsertNote(K, QStringLiteral("甲")));
    QVERIFY(rig.sync->syncAll().errors.empty());
    rig.folder.put(K, QByteArray("乙"));
    rig.folder.readFirst = readFirst;
    rig.folder.whileRead = [&rig] { rig.folder.put(K, QByteArray("丙")); };
    const SyncReport first = incremental ? rig.sync->syncSome({ K }, {}) : rig.sync->syncAll();
    QVERIFY(first.errors.empty());
    QVERIFY(!rig.folder.whileRead);
    // Then the replacement's own event.
    const SyncReport second = rig.sync->syncSome(first.retry + QSet<QString> { K }, {});
    QVERIFY(second.errors.empty());
    QVERIFY(second.retry.isEmpty());
    QCOMPARE(rig.notes(), QStringList { K + QStringLiteral("=丙") });
    QCOMPARE(rig.files(), QStringList { K + QStringLiteral("=丙") });
    QVERIFY(rig.reopen());
    const SyncReport start = rig.sync->syncAll();
    QCOMPARE(start.filesWritten + start.filesRemoved + start.notesTaken + start.notesDeleted, 0);
}

void TestNotesFolder::touchedFile_data()
{
    QTest::addColumn<bool>("incremental");
    QTest::newRow("full") << false;
    QTest::newRow("as seen") << true;
}

void TestNotesFolder::touchedFile()
{
    // A file whose time alone changed (touched, or its time set by a carrier) is still the file
    // the records know: the note's delete removes it, at once and for good.
    QFETCH(bool, incremental);
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.store->InsertNote(K, QStringLiteral("甲")));
    QVERIFY(rig.store->InsertNote(K2, QStringLiteral("乙")));
    QVERIFY(rig.sync->syncAll().errors.empty());
    rig.folder.files[K.toUtf8()].stamp += 1000;
    QVERIFY(rig.store->DeleteNote(K));
    const SyncReport r = incremental ? rig.sync->syncSome({}, { K }) : rig.sync->syncAll();
    QVERIFY(r.errors.empty());
    QCOMPARE(r.retry, QSet<QString> {});
    QCOMPARE(r.filesRemoved, 1);
    QCOMPARE(rig.files(), QStringList { K2 + QStringLiteral("=乙") });
    QCOMPARE(rig.notes(), QStringList { K2 + QStringLiteral("=乙") });
}

void TestNotesFolder::landedWhileTurningOn()
{
    // A file that another program puts where a note's new file was about to go stays as it is;
    // its name is looked at again, and the two texts both kept.
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.store->InsertNote(K, QStringLiteral("ours")));
    QVERIFY(rig.store->InsertNote(K2, QStringLiteral("second")));
    rig.folder.beforeCreate = [&](const QString &name) {
        if (name == K)
            rig.folder.put(K, "theirs");
    };
    const SyncReport first = rig.sync->syncAll();
    rig.folder.beforeCreate = nullptr;
    QVERIFY(first.errors.empty());
    QCOMPARE(first.filesWritten, 1);
    QCOMPARE(first.retry, QSet<QString> { K });
    QCOMPARE(rig.folder.bytesOf(K), QByteArray("theirs"));
    const SyncReport again = rig.sync->syncSome(first.retry, {});
    QVERIFY(again.errors.empty());
    QCOMPARE(int(again.keptBoth.size()), 1);
    QCOMPARE(rig.notes().size(), 3);
    QVERIFY(rig.notes().contains(K + QStringLiteral("=ours")));
    QVERIFY(rig.notes().contains(again.keptBoth.front().newKey + QStringLiteral("=theirs")));
}

void TestNotesFolder::diskFolder()
{
    QTemporaryDir dir;
    DiskFolder folder(dir.filePath(QStringLiteral("notes")));
    QVERIFY(!folder.marked());
    QVERIFY(folder.mark());
    QVERIFY(folder.marked());
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(folder.path()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);

    const QByteArray bytes("甲\r\n乙");
    const Result<FileEntry> written = folder.write(K, bytes, true);
    QVERIFY(written);
    QCOMPARE(written->size, bytes.size());
    Result<std::pair<QByteArray, FileEntry>> read = folder.read(K, MaxFileBytes);
    QVERIFY(read);
    QCOMPARE(read->first, bytes);
    QCOMPARE(read->second.stamp, written->stamp);
    QCOMPARE(::stat(QFile::encodeName(folder.path() + u'/' + K).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    // Nothing but the marker and the file: no temporary file is left behind.
    Result<FileListing> listed = folder.list();
    QVERIFY(listed);
    QCOMPARE(listed->size(), 2u);

    QVERIFY(!folder.read(K, 2)); // over the cap
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")),
                        folder.path() + QStringLiteral("/link.txt")));
    QFile outside(dir.filePath(QStringLiteral("outside")));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write("secret");
    outside.close();
    const Result<std::pair<QByteArray, FileEntry>> link
        = folder.read(QStringLiteral("link.txt"), MaxFileBytes);
    QVERIFY(!link);
    QCOMPARE(link.error().kind, Error::Kind::FileNotRegular);

    // A new file is made whole, and never over one that is there.
    const Result<std::optional<FileEntry>> made = folder.create(K2, bytes);
    QVERIFY(made);
    QVERIFY(made->has_value());
    Result<std::pair<QByteArray, FileEntry>> madeRead = folder.read(K2, MaxFileBytes);
    QVERIFY(madeRead);
    QCOMPARE(madeRead->first, bytes);
    QCOMPARE(madeRead->second.stamp, (*made)->stamp);
    QCOMPARE(::stat(QFile::encodeName(folder.path() + u'/' + K2).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    const Result<std::optional<FileEntry>> taken = folder.create(K, "other");
    QVERIFY(taken);
    QVERIFY(!taken->has_value());
    QCOMPARE(folder.read(K, MaxFileBytes)->first, bytes);
    listed = folder.list();
    QVERIFY(listed);
    QCOMPARE(listed->size(), 4u); // the marker, both files and the link: nothing left over

    QVERIFY(folder.remove(K));
    QVERIFY(folder.remove(K)); // gone already
    QVERIFY(!folder.stat(K));
}

void TestNotesFolder::createKeepsLanded_data()
{
    QTest::addColumn<bool>("noUnnamed");
    QTest::addColumn<bool>("noFlags");
    QTest::newRow("unnamed files") << false << false;
    QTest::newRow("no unnamed files (FUSE, vfat, NFS)") << true << false;
    QTest::newRow("no unnamed files, no rename flags") << true << true;
}

// A file the carrier lands just before a new file takes its name is kept, and create() says
// the name was taken, on a file system without unnamed files as well.
void TestNotesFolder::createKeepsLanded()
{
    QFETCH(bool, noUnnamed);
    QFETCH(bool, noFlags);
    QTemporaryDir dir;
    DiskFolder folder(dir.path());
    const QString at = dir.filePath(K);
    fileio::Faults faults;
    faults.noUnnamedFiles = noUnnamed;
    faults.noRenameFlags = noFlags;
    faults.beforeNaming = [&] {
        QFile theirs(at);
        if (theirs.open(QIODevice::NewOnly))
            theirs.write("theirs");
    };
    fileio::setFaults(&faults);
    const auto unset = qScopeGuard([] { fileio::setFaults(nullptr); });
    const Result<std::optional<FileEntry>> made = folder.create(K, "ours");
    QVERIFY(made);
    QVERIFY(!made->has_value());
    QCOMPARE(folder.read(K, MaxFileBytes)->first, QByteArray("theirs"));
    const Result<FileListing> listed = folder.list();
    QVERIFY(listed);
    QCOMPARE(listed->size(), 1u); // no temporary file left behind
}

void TestNotesFolder::largeFolderListed()
{
    // Enough files that their stats are shared out: each listed once, with what stat says.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path());
    constexpr int Files = 20011;
    for (int i = 0; i < Files; ++i) {
        const QByteArray name = path + "/n" + QByteArray::number(i);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "x", size_t(i % 3)), ssize_t(i % 3));
        ::close(fd);
    }
    DiskFolder folder(dir.path());
    const Result<FileListing> listed = folder.list();
    QVERIFY(listed);
    QCOMPARE(listed->size(), size_t(Files));
    QSet<QByteArray> names;
    for (const FileEntry &e : *listed) {
        names.insert(e.name);
        const std::optional<FileEntry> one = folder.stat(QString::fromUtf8(e.name));
        QVERIFY(one);
        QCOMPARE(e.size, one->size);
        QCOMPARE(e.stamp, one->stamp);
    }
    QCOMPARE(names.size(), Files);
}

void TestNotesFolder::recordsKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("agreed"));
    const QString folder = dir.filePath(QStringLiteral("notes"));
    // Records of the earlier layout hold hashes of another kind: they are dropped, not misread.
    QVERIFY(test::WithConnection(path, [](QSqlDatabase &db) {
        QSqlQuery q(db);
        return q.exec(QStringLiteral("CREATE TABLE folder (path TEXT NOT NULL)"))
            && q.exec(QStringLiteral(
                "CREATE TABLE agreed (name TEXT PRIMARY KEY, key TEXT NOT NULL, text_hash "
                "INTEGER NOT NULL, file_hash INTEGER NOT NULL, size INTEGER NOT NULL, stamp "
                "INTEGER NOT NULL) WITHOUT ROWID"))
            && q.exec(QStringLiteral("INSERT INTO agreed VALUES ('a', 'a', 1, 2, 3, 4)"));
    }));
    // Kept apart: a key that is its name, an escaped name, and the empty key (named "%").
    const std::vector<FolderRecord> put {
        { K, K, 1, 2, 3, 4 },
        { fileNameForKey(QStringLiteral("a/b")), QStringLiteral("a/b"), 5, 6, 7, 8 },
        { fileNameForKey(QString()), QString(), 9, 10, 11, 12 },
    };
    {
        Result<std::unique_ptr<FolderStates>> states = FolderStates::open(path, folder);
        QVERIFY(states);
        const Result<std::vector<FolderRecord>> all = (*states)->all();
        QVERIFY(all);
        QVERIFY(all->empty());
        QVERIFY((*states)->write(put, {}));
    }
    Result<std::unique_ptr<FolderStates>> states = FolderStates::open(path, folder);
    QVERIFY(states);
    Result<std::vector<FolderRecord>> all = (*states)->all();
    QVERIFY(all);
    QCOMPARE(all->size(), put.size());
    for (const FolderRecord &want : put) {
        const auto got = std::find_if(all->begin(), all->end(),
                                      [&](const FolderRecord &r) { return r.name == want.name; });
        QVERIFY(got != all->end());
        QCOMPARE(got->key, want.key);
        QCOMPARE(got->text, want.text);
        QCOMPARE(got->file, want.file);
        QCOMPARE(got->size, want.size);
        QCOMPARE(got->stamp, want.stamp);
    }
}

void TestNotesFolder::recordTable()
{
    // Enough records to grow the table several times, half of them erased and some made again:
    // each is found under its own name only, with its own numbers and key. Sizes beyond 32 bits,
    // the unknown one and the smallest 32-bit one are kept as they are.
    RecordTable table;
    auto nameOf = [](int i) {
        return i % 7 == 0 ? QStringLiteral("笔记 %1.txt").arg(i) : QStringLiteral("n%1").arg(i);
    };
    auto keyOf = [&](int i) { return i % 5 == 0 ? QStringLiteral("k/%1").arg(i) : nameOf(i); };
    auto sizeOf = [](int i) -> qint64 {
        if (i % 11 == 0)
            return (qint64(1) << 33) + i;
        if (i % 13 == 0)
            return -1;
        if (i % 17 == 0)
            return std::numeric_limits<qint32>::min() + i % 2;
        return i;
    };
    constexpr int Count = 5000;
    for (int i = 0; i < Count; ++i)
        table.put({ nameOf(i), keyOf(i), Hash(i), Hash(i) * 3, sizeOf(i), -i });
    for (int i = 0; i < Count; i += 2)
        table.erase(table.find(nameOf(i)));
    for (int i = 0; i < Count; i += 4)
        table.put({ nameOf(i), keyOf(i), Hash(i) + 1, 0, 0, 0 });
    table.put({ nameOf(1), QStringLiteral("other"), 7, 7, 7, 7 }); // replaced in place
    QCOMPARE(table.size(), qsizetype(Count / 2 + Count / 4));
    for (int i = 0; i < Count; ++i) {
        const qint32 r = table.find(nameOf(i));
        if (i % 4 == 2) {
            QCOMPARE(r, RecordTable::None);
            continue;
        }
        QVERIFY(r != RecordTable::None);
        QVERIFY(table.live(r));
        QCOMPARE(table.name(r), nameOf(i));
        if (i == 1) {
            QCOMPARE(table.key(r), QStringLiteral("other"));
            QCOMPARE(table.agreement(r).text, Hash(7));
            continue;
        }
        QCOMPARE(table.key(r), keyOf(i));
        const RecordTable::Agreement a = table.agreement(r);
        if (i % 4 == 0) {
            QCOMPARE(a.text, Hash(i) + 1);
            QCOMPARE(a.file, Hash(0));
            QCOMPARE(a.size, 0);
            QCOMPARE(a.stamp, 0);
        } else {
            QCOMPARE(a.text, Hash(i));
            QCOMPARE(a.file, Hash(i) * 3);
            QCOMPARE(a.size, sizeOf(i));
            QCOMPARE(a.stamp, -i);
        }
    }
    QCOMPARE(table.find(QStringLiteral("n")), RecordTable::None);
    // A size kept apart, replaced in place by one that fits, and back.
    const qint32 r33 = table.find(nameOf(33));
    table.put({ nameOf(33), keyOf(33), 1, 2, 5, 6 });
    QCOMPARE(table.agreement(r33).size, 5);
    table.put({ nameOf(33), keyOf(33), 1, 2, qint64(1) << 40, 6 });
    QCOMPARE(table.find(nameOf(33)), r33);
    QCOMPARE(table.agreement(r33).size, qint64(1) << 40);
    table.clear();
    QVERIFY(table.empty());
    QCOMPARE(table.find(nameOf(1)), RecordTable::None);
}

void TestNotesFolder::watch()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes"));
    DiskFolder folder(path);
    QVERIFY(folder.mark());
    FolderWatch watch(path);
    QVERIFY(watch.start());
    QSignalSpy changed(&watch, &FolderWatch::changed);
    QSignalSpy gone(&watch, &FolderWatch::gone);
    QSignalSpy again(&watch, &FolderWatch::lookAgain);

    // As the carrier lands a file: written under a hidden name, renamed into place.
    QVERIFY(folder.write(K, QByteArray("甲"), false));
    QVERIFY(folder.write(K2, QByteArray("乙"), false));
    QVERIFY(changed.wait(5000));
    QSet<QString> names = changed.takeFirst().at(0).value<QSet<QString>>();
    while (names.size() < 2 && changed.wait(5000))
        names += changed.takeFirst().at(0).value<QSet<QString>>();
    QVERIFY(names.contains(K));
    QVERIFY(names.contains(K2));
    QVERIFY(folder.remove(K));
    QVERIFY(changed.wait(5000));
    QVERIFY(changed.takeFirst().at(0).value<QSet<QString>>().contains(K));

    // The folder moved away and back.
    const QString away = dir.filePath(QStringLiteral("away"));
    QVERIFY(QDir().rename(path, away));
    QVERIFY(gone.wait(5000));
    QVERIFY(QDir().rename(away, path));
    QVERIFY(again.wait(5000));
    // Watched again once back.
    QVERIFY(folder.write(K, QByteArray("丙"), false));
    QVERIFY(changed.wait(5000));
    QVERIFY(changed.takeFirst().at(0).value<QSet<QString>>().contains(K));
}

QTEST_GUILESS_MAIN(TestNotesFolder)
#include "tst_notesfolder.moc"
