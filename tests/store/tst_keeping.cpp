// The trash and the history in real store files: what a delete and a save keep, what comes back,
// how versions thin out, and what happens when they cannot be kept.

#include "store/notestore.h"
#include "store/spacereturn.h"
#include "store/thinning.h"
#include "storeprobe.h"
#include "tempstore.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QTest>

using namespace tavrin;
using namespace Qt::StringLiterals;
using tavrin::test::ExecOn;
using tavrin::test::TempStore;

namespace {

const QDateTime T0(QDate(2024, 3, 5), QTime(10, 0, 0));
const QString KA = u"2009-06-21-08-00-00.txt"_s;

// Every column of every allfiles row, with the engine's own quoting so that a Null, a number and
// a text stay apart.
QStringList Rows(const NoteStore &store)
{
    return test::RowsOn(store,
                        u"SELECT quote(f_filename), quote(f_title), quote(f_more), quote(f_istop), "
                        "quote(f_tag) FROM allfiles ORDER BY f_filename"_s);
}

QStringList VersionTexts(const NoteStore &store, const QString &key)
{
    QStringList texts;
    const auto versions = store.listVersions(key);
    if (!versions)
        return { u"<error: "_s + versions.error().detail + u'>' };
    for (const NoteVersion &v : *versions)
        texts << store.versionText(v.id)->value_or(u"<none>"_s);
    return texts;
}

bool HasTable(const NoteStore &store, const QString &name)
{
    QString found;
    ExecOn(store,
           u"SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '%1'"_s.arg(name),
           &found);
    return found == u"1";
}

// Saves text over key's row as the editor does: checked against what was loaded.
bool Save(NoteStore &store, const QString &key, const QString &text, const QDateTime &at)
{
    const auto base = store.readNote(key, 0);
    if (!base || !*base)
        return false;
    const auto saved = store.SaveNote(**base, text, at);
    return saved && !saved->asNewNote;
}

} // namespace

class TestKeeping : public QObject
{
    Q_OBJECT
private slots:
    void deleteThenRestore_data();
    void deleteThenRestore();
    void unsavedTextBesideTheDelete();
    void draftComesBackAsNewNote();
    void removeAndEmpty();
    void savesKeepWhatTheyReplace();
    void anotherWritersOverwrite();
    void thinningPolicy();
    void burstKeepsOlderHistory();
    void yearOfSaves();
    void tablesOnlyOnFirstNeed();
    void notKeptButDone_data();
    void notKeptButDone();
    void hostileTablesKeepNothing_data();
    void hostileTablesKeepNothing();
    void pruneAfterThirtyDays();
    void emptiedTrashGivesSpaceBack_data();
    void emptiedTrashGivesSpaceBack();
};

void TestKeeping::deleteThenRestore_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("istop");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("keyTaken");
    QTest::newRow("row") << u"row"_s << u"0"_s << u"''"_s << false;
    QTest::newRow("pinned, tagged") << u"row"_s << u"3"_s << u"'工作'"_s << false;
    QTest::newRow("by key, quoted tag") << u"key"_s << u"-1"_s << u"'it''s'"_s << false;
    QTest::newRow("rebuild") << u"all"_s << u"1"_s << u"'x'"_s << false;
    QTest::newRow("key taken meanwhile") << u"row"_s << u"2"_s << u"'t'"_s << true;
}

// The row comes back exactly, with its versions; under a new key only when its own is taken.
void TestKeeping::deleteThenRestore()
{
    QFETCH(QString, how);
    QFETCH(QString, istop);
    QFETCH(QString, tag);
    QFETCH(bool, keyTaken);
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    QVERIFY(store->InsertNote(KA, u"first\r\nline's two"_s));
    QVERIFY(store->InsertNote(u"other.txt"_s, u"other"_s));
    QVERIFY(ExecOn(*store,
                   u"UPDATE allfiles SET f_istop = %1, f_tag = %2 WHERE f_filename = '%3'"_s.arg(
                       istop, tag, KA)));
    QVERIFY(Save(*store, KA, u"second\r\ntext"_s, T0));
    const QStringList before = Rows(*store);
    const QStringList versions = VersionTexts(*store, KA);
    QCOMPARE(versions, QStringList { u"first\r\nline's two"_s });

    const auto rowid = store->readNote(KA, 0);
    QVERIFY(rowid && *rowid);
    if (how == u"row")
        QVERIFY(store->DeleteNoteRow(KA, (*rowid)->rowid, T0.addSecs(60)));
    else if (how == u"key")
        QVERIFY(store->DeleteNote(KA, T0.addSecs(60)));
    else
        QVERIFY(store->deleteAll(T0.addSecs(60)));
    QVERIFY(!store->readNoteText(KA).value());
    QVERIFY(store->listVersions(KA)->empty());
    QVERIFY(!store->takeKeepFailure());

    const auto trash = store->listTrash();
    QVERIFY(trash);
    QCOMPARE(trash->size(), how == u"all" ? 2u : 1u);
    auto item = std::find_if(trash->begin(), trash->end(),
                             [](const TrashItem &i) { return i.key == KA; });
    QVERIFY(item != trash->end());
    QVERIFY(!item->draft);
    QCOMPARE(item->deletedAtMs, T0.addSecs(60).toMSecsSinceEpoch());
    QCOMPARE(item->title, u"second"_s);
    QCOMPARE(item->start, u"second"_s);
    QCOMPARE(store->trashText(item->id).value(), u"second\r\ntext"_s);

    if (keyTaken)
        QVERIFY(store->InsertNote(KA, u"a new note under the old key"_s));
    const auto restored = store->RestoreFromTrash(item->id, T0.addSecs(120));
    QVERIFY2(restored, qPrintable(restored.error().detail));
    if (how == u"all") {
        const auto rest = store->listTrash();
        QCOMPARE(rest->size(), 1u);
        QVERIFY(store->RestoreFromTrash(rest->front().id, T0.addSecs(120)));
    }
    QCOMPARE(store->listTrash()->size(), 0u);
    if (!keyTaken) {
        QCOMPARE(*restored, KA);
        QCOMPARE(Rows(*store), before);
    } else {
        QCOMPARE(*restored, u"2024-03-05-10-02-00.txt"_s);
        QCOMPARE(store->readNoteText(*restored)->value_or(QString()), u"second\r\ntext"_s);
        QString restoredRow;
        QVERIFY(ExecOn(*store,
                       u"SELECT quote(f_title) || quote(f_istop) || quote(f_tag) FROM allfiles "
                       "WHERE f_filename = '%1'"_s.arg(*restored),
                       &restoredRow));
        QCOMPARE(restoredRow, u"'second'%1%2"_s.arg(istop, tag));
    }
    QCOMPARE(VersionTexts(*store, *restored), versions);
    QCOMPARE(test::Integrity(*store), u"ok"_s);
}

void TestKeeping::unsavedTextBesideTheDelete()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY(store);
    QVERIFY(store->InsertNote(KA, u"stored"_s));
    QVERIFY(store->InsertNote(u"b.txt"_s, u"b"_s));
    const QString unsaved = u"typed, never saved"_s;
    QVERIFY(store->DeleteNoteRow(KA, 0, T0, &unsaved));
    const QString same = u"b"_s;
    QVERIFY(store->DeleteNoteRow(u"b.txt"_s, 0, T0.addSecs(1), &same));

    const auto trash = store->listTrash();
    QVERIFY(trash);
    QCOMPARE(trash->size(), 3u);
    // Newest first; an unsaved text equal to the row's is not kept twice.
    QCOMPARE((*trash)[0].key, u"b.txt"_s);
    const auto draft
        = std::find_if(trash->begin(), trash->end(), [](const TrashItem &i) { return i.draft; });
    QVERIFY(draft != trash->end());
    QCOMPARE(store->trashText(draft->id).value(), unsaved);
    const auto restored = store->RestoreFromTrash(draft->id, T0);
    QVERIFY(restored);
    QVERIFY(*restored != KA);
    QCOMPARE(store->readNoteText(*restored)->value_or(QString()), unsaved);
}

void TestKeeping::draftComesBackAsNewNote()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY(store);
    QVERIFY(store->KeepDraft(u"草稿\r\n第二行"_s, T0));
    const auto trash = store->listTrash();
    QCOMPARE(trash->size(), 1u);
    QVERIFY(trash->front().draft);
    QCOMPARE(trash->front().title, u"草稿"_s);
    QVERIFY(test::ListNoteRows(*store)->empty());

    const auto key = store->RestoreFromTrash(trash->front().id, T0.addSecs(5));
    QVERIFY(key);
    QCOMPARE(*key, u"2024-03-05-10-00-05.txt"_s);
    QCOMPARE(Rows(*store),
             QStringList { u"'%1' | '草稿' | '草稿\r\n第二行' | 0 | ''"_s.arg(*key) });
    QVERIFY(store->listTrash()->empty());
    // Taken twice (another window), the second restore says the item is gone.
    const auto again = store->RestoreFromTrash(trash->front().id, T0);
    QVERIFY(!again);
    QCOMPARE(again.error().kind, Error::Kind::TrashItemGone);
}

void TestKeeping::removeAndEmpty()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY(store);
    for (const QString &key : { u"a.txt"_s, u"b.txt"_s, u"c.txt"_s }) {
        QVERIFY(store->InsertNote(key, u"one"_s));
        QVERIFY(Save(*store, key, u"two"_s, T0));
        QVERIFY(store->DeleteNote(key, T0));
    }
    QString versions;
    QVERIFY(ExecOn(*store, u"SELECT count(*) FROM tavrin_versions"_s, &versions));
    QCOMPARE(versions, u"3"_s);
    const auto trash = store->listTrash();
    QCOMPARE(trash->size(), 3u);
    QVERIFY(store->RemoveFromTrash(trash->front().id));
    QCOMPARE(store->listTrash()->size(), 2u);
    QVERIFY(ExecOn(*store, u"SELECT count(*) FROM tavrin_versions"_s, &versions));
    QCOMPARE(versions, u"2"_s);
    QVERIFY(store->EmptyTrash());
    QVERIFY(store->listTrash()->empty());
    QVERIFY(ExecOn(*store, u"SELECT count(*) FROM tavrin_versions"_s, &versions));
    QCOMPARE(versions, u"0"_s);
}

// A chain of saves keeps each replaced text, newest first; a save that changes nothing and a
// new note keep none. ReplaceNoteText does the same for a writer without a loaded base.
void TestKeeping::savesKeepWhatTheyReplace()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY(store);
    const auto made = store->SaveNote({}, u"v1"_s, T0);
    QVERIFY(made);
    const QString key = made->base.key;
    NoteBase base = made->base;
    for (int i = 2; i <= 4; ++i) {
        const auto saved = store->SaveNote(base, u"v%1"_s.arg(i), T0.addSecs(i * 60));
        QVERIFY(saved && !saved->asNewNote);
        base = saved->base;
    }
    QVERIFY(store->SaveNote(base, u"v4"_s, T0.addSecs(300)));
    QVERIFY(store->ReplaceNoteText(key, u"v5"_s, T0.addSecs(360)));
    QVERIFY(store->ReplaceNoteText(key, u"v5"_s, T0.addSecs(420)));
    QCOMPARE(VersionTexts(*store, key), (QStringList { u"v4"_s, u"v3"_s, u"v2"_s, u"v1"_s }));
    QCOMPARE(store->readNoteText(key)->value_or(QString()), u"v5"_s);
    const auto none = store->ReplaceNoteText(u"nobody.txt"_s, u"x"_s, T0);
    QVERIFY(none);
    QCOMPARE(none->rowsChanged, 0);
}

// Another program replaced the row after it was loaded: the text it replaced is kept, whether
// the checked save sees it or a writer without a base replaces it again.
void TestKeeping::anotherWritersOverwrite()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY(store);
    QVERIFY(store->InsertNote(KA, u"mine as loaded"_s));
    const auto base = store->readNote(KA, 0);
    QVERIFY(base && *base);
    QVERIFY(test::WithConnection(t.path(), [](QSqlDatabase &db) {
        return QSqlQuery(db).exec(u"UPDATE allfiles SET f_more = 'theirs'"_s);
    }));
    const auto saved = store->SaveNote(**base, u"mine, edited"_s, T0);
    QVERIFY(saved);
    QVERIFY(saved->asNewNote);
    QCOMPARE(store->readNoteText(KA)->value_or(QString()), u"theirs"_s);
    QCOMPARE(VersionTexts(*store, KA), QStringList { u"mine as loaded"_s });

    QVERIFY(store->ReplaceNoteText(KA, u"from the folder"_s, T0.addSecs(1)));
    QCOMPARE(VersionTexts(*store, KA), (QStringList { u"theirs"_s, u"mine as loaded"_s }));
}

// Every version of the last hour, one an hour for the day, one a day for 30 days, one a week
// after, at most 100: checked over a year of versions every 15 minutes.
void TestKeeping::thinningPolicy()
{
    constexpr qint64 Minute = 60 * 1000, Hour = 60 * Minute, Day = 24 * Hour;
    std::vector<VersionStamp> kept; // newest first
    qint64 now = 0;
    qint64 id = 0;
    for (; now < 365 * Day; now += 15 * Minute) {
        kept.insert(kept.begin(), { ++id, now });
        const std::vector<qint64> drop = versionsToDrop(kept, now);
        std::erase_if(kept, [&](const VersionStamp &v) {
            return std::find(drop.begin(), drop.end(), v.id) != drop.end();
        });
        QVERIFY(qsizetype(kept.size()) <= MaxVersions);
    }
    now -= 15 * Minute;
    // The cap binds: the oldest weeks went, and most of the 100 are in use.
    QVERIFY2(kept.size() >= 90, qPrintable(QString::number(kept.size())));
    QVERIFY(now - kept.back().savedAtMs < 340 * Day);
    const auto within = [&](qint64 from, qint64 to) {
        return std::count_if(kept.begin(), kept.end(), [&](const VersionStamp &v) {
            return now - v.savedAtMs >= from && now - v.savedAtMs < to;
        });
    };
    // The cap binds, so the last hour keeps only the versions that will stand for its hours.
    QVERIFY(within(0, Hour) >= 1 && within(0, Hour) <= 2);
    QVERIFY(within(Hour, Day) >= 22 && within(Hour, Day) <= 24);
    QVERIFY(within(Day, 30 * Day) >= 28 && within(Day, 30 * Day) <= 30);
    QVERIFY(within(30 * Day, 365 * Day) >= 30);
    for (size_t i = 1; i < kept.size(); ++i) {
        const qint64 age = now - kept[i].savedAtMs;
        const qint64 gap = kept[i - 1].savedAtMs - kept[i].savedAtMs;
        if (age >= 30 * Day + 7 * Day)
            QVERIFY2(gap >= Day && gap <= 14 * Day, qPrintable(QString::number(gap / Hour)));
    }
    // A clock set back does not drop the newest.
    QVERIFY(versionsToDrop({ { 1, 10 * Hour } }, 0).empty());
}

// A year of saves every 15 minutes, then 100 in one minute: the burst takes room only from the
// last hour, so the hours, days and weeks before it are all still there.
void TestKeeping::burstKeepsOlderHistory()
{
    constexpr qint64 Minute = 60 * 1000, Hour = 60 * Minute, Day = 24 * Hour;
    std::vector<VersionStamp> kept; // newest first
    qint64 id = 0;
    const auto save = [&](qint64 at) {
        kept.insert(kept.begin(), { ++id, at });
        const std::vector<qint64> drop = versionsToDrop(kept, at);
        std::erase_if(kept, [&](const VersionStamp &v) {
            return std::find(drop.begin(), drop.end(), v.id) != drop.end();
        });
    };
    qint64 now = 0;
    for (; now < 365 * Day; now += 15 * Minute)
        save(now);
    const auto within = [&](qint64 from, qint64 to) {
        return std::count_if(kept.begin(), kept.end(), [&](const VersionStamp &v) {
            return now - v.savedAtMs >= from && now - v.savedAtMs < to;
        });
    };
    const qint64 hourly = within(Hour, Day), daily = within(Day, 30 * Day);
    const qint64 weekly = within(30 * Day, 400 * Day);
    for (int i = 0; i < 100; ++i)
        save(now + i * 600);
    now += 99 * 600;
    QCOMPARE(qsizetype(kept.size()), MaxVersions);
    QCOMPARE(kept.front().id, id); // the newest
    QVERIFY2(hourly >= 22 && daily >= 28 && weekly >= 40,
             qPrintable(u"%1 %2 %3"_s.arg(hourly).arg(daily).arg(weekly)));
    QCOMPARE(within(Hour, Day), hourly);
    QCOMPARE(within(Day, 30 * Day), daily);
    // Only the oldest week may make room for the burst's own hour.
    QVERIFY2(within(30 * Day, 400 * Day) >= weekly - 1,
             qPrintable(QString::number(within(30 * Day, 400 * Day))));
    QVERIFY(within(0, Hour) >= 2);
}

// A year of saves of one note, four a day, through the store: the versions and the file stay
// small.
void TestKeeping::yearOfSaves()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY(store);
    QVERIFY(ExecOn(*store, u"PRAGMA synchronous = OFF"_s));
    const auto made = store->SaveNote({}, QString(300, u'x'), T0);
    QVERIFY(made);
    NoteBase base = made->base;
    QDateTime at = T0;
    for (int i = 1; i <= 365 * 4; ++i) {
        at = at.addSecs(6 * 3600);
        const auto saved
            = store->SaveNote(base, QString(300, QChar(u'a' + i % 26)) + QString::number(i), at);
        QVERIFY(saved);
        base = saved->base;
    }
    const auto versions = store->listVersions(base.key);
    QVERIFY(versions);
    QVERIFY2(qsizetype(versions->size()) <= MaxVersions,
             qPrintable(QString::number(versions->size())));
    QVERIFY(versions->size() >= 60);
    QVERIFY(at.toMSecsSinceEpoch() - versions->back().savedAtMs > 300LL * 24 * 3600 * 1000);
    QVERIFY2(QFileInfo(t.path()).size() < 512 * 1024,
             qPrintable(QString::number(QFileInfo(t.path()).size())));
}

// A store only read, or only given new notes, gets no tables of ours; allfiles stays as it was.
void TestKeeping::tablesOnlyOnFirstNeed()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY(store);
    QString schema, schemaAfter;
    QVERIFY(ExecOn(
        *store, u"SELECT group_concat(sql, ';') FROM sqlite_master WHERE tbl_name = 'allfiles'"_s,
        &schema));
    const auto made = store->SaveNote({}, u"new"_s, T0);
    QVERIFY(made);
    QVERIFY(store->listTrash()->empty());
    QVERIFY(store->listVersions(made->base.key)->empty());
    QVERIFY(!HasTable(*store, u"tavrin_trash"_s));
    QVERIFY(!HasTable(*store, u"tavrin_versions"_s));
    QVERIFY(store->SaveNote(made->base, u"changed"_s, T0));
    QVERIFY(HasTable(*store, u"tavrin_trash"_s));
    QVERIFY(HasTable(*store, u"tavrin_versions"_s));
    QVERIFY(ExecOn(
        *store, u"SELECT group_concat(sql, ';') FROM sqlite_master WHERE tbl_name = 'allfiles'"_s,
        &schemaAfter));
    QCOMPARE(schemaAfter, schema);
}

void TestKeeping::hostileTablesKeepNothing_data()
{
    QTest::addColumn<bool>("trash"); // else the versions
    QTest::addColumn<QStringList>("setup"); // over the store's own tables, one statement an item
    const auto rows = [](bool trash) {
        const QString t = trash ? u"tavrin_trash"_s : u"tavrin_versions"_s;
        const QString cols = trash ? u"0 AS id, 0 AS deleted_at, 0 AS draft, '' AS f_filename, "
                                     "'' AS f_title, '' AS f_more, 0 AS f_istop, '' AS f_tag"_s
                                   : u"0 AS id, '' AS f_filename, 0 AS saved_at, '' AS f_more, "
                                     "NULL AS trash_id"_s;
        const char *what = trash ? "trash" : "versions";
        QTest::addRow("%s: another program's table", what)
            << trash << QStringList { u"DROP TABLE "_s + t, u"CREATE TABLE "_s + t + u" (x)"_s };
        QTest::addRow("%s: a view whose trigger does nothing", what)
            << trash
            << QStringList { u"DROP TABLE "_s + t,
                             u"CREATE VIEW "_s + t + u" AS SELECT "_s + cols + u" WHERE 0"_s,
                             u"CREATE TRIGGER do_nothing INSTEAD OF INSERT ON "_s + t
                                 + u" BEGIN SELECT 1; END"_s };
        QTest::addRow("%s: a trigger that deletes the row again", what)
            << trash
            << QStringList { u"CREATE TRIGGER undo AFTER INSERT ON "_s + t
                             + u" BEGIN DELETE FROM "_s + t + u" WHERE id = new.id; END"_s };
    };
    rows(true);
    rows(false);
}

// A copy that does not read back is no copy: the user's delete deletes nothing and says why
// (deleting for good still can), a draft is refused, and a save goes ahead saying once that
// it kept no version.
void TestKeeping::hostileTablesKeepNothing()
{
    QFETCH(bool, trash);
    QFETCH(QStringList, setup);
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY(store);
    const QString kb = u"b.txt"_s;
    QVERIFY(store->InsertNote(KA, u"one"_s));
    QVERIFY(store->InsertNote(kb, u"b"_s));
    // The store's own tables first, as any store that ever kept a version has them.
    QVERIFY(Save(*store, KA, u"two"_s, T0));
    for (const QString &statement : setup)
        QVERIFY2(ExecOn(*store, statement), qPrintable(statement));
    QVERIFY(!store->takeKeepFailure());
    const QStringList before = Rows(*store);

    if (trash) {
        const Result<> deleted = store->DeleteNoteRow(kb, 0, T0);
        QVERIFY(!deleted);
        QCOMPARE(deleted.error().kind, Error::Kind::TrashNotKept);
        QCOMPARE(deleted.error().path, t.path());
        QVERIFY(!deleted.error().detail.isEmpty());
        QCOMPARE(Rows(*store), before);
        QVERIFY(!store->KeepDraft(u"draft"_s, T0));
        QVERIFY(store->DeleteNoteRow(kb, 0, T0, nullptr, NoteStore::Keep::ForGood));
        QCOMPARE(store->readNoteText(kb)->has_value(), false);
        QVERIFY(!store->takeKeepFailure());
    } else {
        QVERIFY(Save(*store, KA, u"three"_s, T0.addDays(1)));
        QCOMPARE(store->readNoteText(KA)->value_or(QString()), u"three"_s);
        QVERIFY(store->takeKeepFailure());
        QVERIFY(!store->takeKeepFailure());
    }
    QCOMPARE(test::Integrity(*store), u"ok"_s);
}

void TestKeeping::notKeptButDone_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("writesRefused");
    // Another program's table under our name: the note's own work goes on.
    QTest::newRow("foreign trash table") << u"CREATE TABLE tavrin_trash (x)"_s << false;
    QTest::newRow("foreign versions table") << u"CREATE TABLE tavrin_versions (y)"_s << false;
    // A connection that may only read, as a read-only file gives: nothing at all is written.
    QTest::newRow("read only") << u"PRAGMA query_only = 1"_s << true;
}

void TestKeeping::notKeptButDone()
{
    QFETCH(QString, setup);
    QFETCH(bool, writesRefused);
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY(store);
    QVERIFY(store->InsertNote(KA, u"one"_s));
    QVERIFY(store->InsertNote(u"b.txt"_s, u"b"_s));
    QVERIFY(ExecOn(*store, setup));
    const QStringList before = Rows(*store);

    const bool saved = Save(*store, KA, u"two"_s, T0);
    QCOMPARE(saved, !writesRefused);
    const Result<> deleted = store->DeleteNote(u"b.txt"_s, T0);
    QCOMPARE(deleted.ok(), !writesRefused);
    // A draft is the trash or nothing: its failure is its own.
    const Result<> draft = store->KeepDraft(u"draft"_s, T0);
    QVERIFY(!draft);
    QCOMPARE(draft.error().path, t.path());
    const std::optional<Error> why = store->takeKeepFailure();
    QCOMPARE(bool(why), !writesRefused);
    if (why)
        QCOMPARE(why->path, t.path());
    QVERIFY(!store->takeKeepFailure());
    if (writesRefused) {
        QCOMPARE(deleted.error().refusal, Error::Refusal::ReadOnly);
        QCOMPARE(Rows(*store), before);
    } else {
        QCOMPARE(store->readNoteText(KA)->value_or(QString()), u"two"_s);
        QVERIFY(!store->readNoteText(u"b.txt"_s).value());
    }
    QCOMPARE(test::Integrity(*store), u"ok"_s);
}

void TestKeeping::pruneAfterThirtyDays()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY(store);
    for (int day = 0; day < 40; ++day) {
        const QString key = u"k%1.txt"_s.arg(day, 2, 10, QChar(u'0'));
        QVERIFY(store->InsertNote(key, u"one"_s));
        QVERIFY(Save(*store, key, u"two"_s, T0.addDays(day)));
        QVERIFY(store->DeleteNote(key, T0.addDays(day)));
    }
    const QDateTime now = T0.addDays(45);
    int runs = 0;
    for (;;) {
        const auto removed = store->pruneTrash(now, 4);
        QVERIFY(removed);
        QVERIFY(*removed <= 4);
        if (*removed == 0)
            break;
        ++runs;
    }
    QCOMPARE(runs, 4); // 15 items older than 30 days, four at a time
    const auto left = store->listTrash();
    QCOMPARE(left->size(), 25u);
    QCOMPARE(left->back().key, u"k15.txt"_s);
    QString versions;
    QVERIFY(ExecOn(*store, u"SELECT count(*) FROM tavrin_versions"_s, &versions));
    QCOMPARE(versions, u"25"_s);
}

void TestKeeping::emptiedTrashGivesSpaceBack_data()
{
    QTest::addColumn<int>("autoVacuum");
    QTest::newRow("no auto-vacuum: one VACUUM") << 0;
    QTest::newRow("incremental auto-vacuum: in slices") << 2;
}

// Emptying a trash of some megabytes gives the file's pages back, whichever way the store's
// own settings allow.
void TestKeeping::emptiedTrashGivesSpaceBack()
{
    QFETCH(int, autoVacuum);
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY(store);
    QVERIFY(ExecOn(*store, u"PRAGMA synchronous = OFF"_s));
    if (autoVacuum != 0) {
        QVERIFY(ExecOn(*store, u"PRAGMA auto_vacuum = %1"_s.arg(autoVacuum)));
        QVERIFY(ExecOn(*store, u"VACUUM"_s));
    }
    for (int i = 0; i < 200; ++i) {
        const QString key = u"note-%1.txt"_s.arg(i, 3, 10, QChar(u'0'));
        QVERIFY(store->InsertNote(key, QString(10000, QChar(u'a' + i % 26))));
        QVERIFY(store->DeleteNote(key, T0));
    }
    QVERIFY(store->InsertNote(KA, u"kept"_s));
    const qint64 full = QFileInfo(t.path()).size();
    QVERIFY(store->EmptyTrash());
    QVERIFY(store->spaceReturn());
    QTRY_VERIFY_WITH_TIMEOUT(store->spaceReturn()->idle(), 20000);
    QVERIFY(store->spaceReturn()->pagesReturned() > 0);
    const qint64 after = QFileInfo(t.path()).size();
    QVERIFY2(after * 4 < full, qPrintable(u"%1 of %2 bytes"_s.arg(after).arg(full)));
    QString mode;
    QVERIFY(ExecOn(*store, u"PRAGMA auto_vacuum"_s, &mode));
    QCOMPARE(mode.toInt(), autoVacuum); // the store's own setting is left as it was
    QCOMPARE(store->readNoteText(KA)->value_or(QString()), u"kept"_s);
    QCOMPARE(test::Integrity(*store), u"ok"_s);
}

QTEST_GUILESS_MAIN(TestKeeping)
#include "tst_keeping.moc"
