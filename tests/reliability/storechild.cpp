// A second process for the reliability tests: it saves notes through the real store until it is
// killed, or holds the store in ways a crash or another program would, and says on stdout what it
// has done so that the test knows what must be on disk.
//
//   storechild save PATH SEED      insert, update and delete notes until killed; before each
//                                  step "begin OP KEY HASH", after it returned "done"
//   storechild history PATH SEED   saves over the store's notes as the editor does (checked,
//                                  keeping the replaced text as a version) until killed; before
//                                  each save "begin update KEY HASH", after it returned "done"
//   storechild hold PATH KIND      KIND immediate|exclusive: takes the write lock with an
//                                  uncommitted insert, says "locked", lets go at a line on stdin
//   storechild journal PATH        rewrites every note in one transaction, big enough that pages
//                                  reach the file before commit; says "open", waits to be killed
//   storechild exec PATH SQL       runs SQL as another program would, says "done"
//   storechild open PATH           opens the store as the program does, says "warning KIND" for
//                                  each start-up warning, then "saved" or "refused" for a new note
//   storechild wal PATH COUNT      switches the store to WAL, commits COUNT notes without a
//                                  checkpoint, says "committed", waits to be killed

#include "listrows.h"
#include "store/notestore.h"
#include "texthash.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <cstdio>
#include <sqlite3.h>
#include <unistd.h>

using namespace tavrin;

namespace {

void Say(const QByteArray &line)
{
    // One write per line, shorter than the pipe's atomic size: a kill never leaves half a line
    // that could be mistaken for a whole one.
    const QByteArray out = line + '\n';
    qsizetype done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, out.constData() + done, size_t(out.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

[[noreturn]] void Fail(const QString &why)
{
    Say("fail " + why.toUtf8());
    std::fflush(stderr);
    std::_Exit(2);
}

// A note text of a size drawn so that most saves are small and some span hundreds of pages.
QString RandomText(QRandomGenerator &gen)
{
    static constexpr char16_t Pieces[][3]
        = { u"a", u"b", u"z", u" ", u"'", u"\r\n", u"中", u"文", u"、", u"😀", u"\t", u"1" };
    const int roll = int(gen.bounded(100));
    const qsizetype size = roll < 55 ? 1 + gen.bounded(300)
        : roll < 85                  ? 300 + gen.bounded(30000)
                                     : 30000 + gen.bounded(400000);
    QString text;
    text.reserve(size + 2);
    while (text.size() < size)
        text += QStringView(Pieces[gen.bounded(int(std::size(Pieces)))]);
    return text;
}

int SaveLoop(const QString &path, quint32 seed)
{
    auto opened = NoteStore::OpenStore(path);
    if (!opened)
        Fail(opened.error().detail);
    NoteStore *store = opened->get();
    const auto rows = test::ListNoteRows(*store);
    if (!rows)
        Fail(rows.error().detail);
    QStringList keys;
    for (const NoteRow &row : *rows)
        keys << row.key;
    Say("ready");

    QRandomGenerator gen(seed);
    const QDateTime base(QDate(2009, 6, 21), QTime(12, 46, 24));
    for (;;) {
        const int roll = int(gen.bounded(100));
        if (keys.isEmpty() || (roll < 30 && keys.size() < 40)) {
            const auto made = store->newClockKey(base);
            if (!made)
                Fail(made.error().detail);
            const QString key = *made;
            const QString text = RandomText(gen);
            Say("begin insert " + key.toUtf8() + ' ' + test::TextHash(text));
            if (auto s = store->InsertNote(key, text); !s)
                Fail(s.error().detail);
            keys << key;
        } else if (roll < 35) {
            const QString key = keys.takeAt(gen.bounded(int(keys.size())));
            Say("begin delete " + key.toUtf8() + " -");
            if (auto s = store->DeleteNote(key); !s)
                Fail(s.error().detail);
        } else {
            const QString key = keys.at(gen.bounded(int(keys.size())));
            const QString text = RandomText(gen);
            Say("begin update " + key.toUtf8() + ' ' + test::TextHash(text));
            if (auto s = store->UpdateNote(key, text); !s)
                Fail(s.error().detail);
        }
        Say("done");
    }
}

int HistoryLoop(const QString &path, quint32 seed)
{
    auto opened = NoteStore::OpenStore(path);
    if (!opened)
        Fail(opened.error().detail);
    NoteStore *store = opened->get();
    const auto rows = test::ListNoteRows(*store);
    if (!rows || rows->empty())
        Fail(QStringLiteral("no notes to save over"));
    Say("ready");
    QRandomGenerator gen(seed);
    for (;;) {
        const QString key = (*rows)[gen.bounded(int(rows->size()))].key;
        const auto base = store->readNote(key, 0);
        if (!base || !*base)
            Fail(QStringLiteral("note %1 not read").arg(key));
        const QString text = RandomText(gen);
        Say("begin update " + key.toUtf8() + ' ' + test::TextHash(text));
        const auto saved = store->SaveNote(**base, text, QDateTime::currentDateTime());
        if (!saved || saved->asNewNote)
            Fail(saved ? QStringLiteral("saved as a new note") : saved.error().detail);
        if (const auto notKept = store->takeKeepFailure())
            Fail(notKept->detail);
        Say("done");
    }
}

// The raw engine, as another program would use it.
sqlite3 *OpenRaw(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK)
        Fail(QString::fromUtf8(sqlite3_errmsg(db)));
    return db;
}

void Exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString why = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        Fail(why);
    }
}

[[noreturn]] void WaitToBeKilled()
{
    for (;;)
        ::pause();
}

int Hold(const QString &path, const QByteArray &kind)
{
    sqlite3 *db = OpenRaw(path);
    Exec(db, kind == "exclusive" ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE");
    Exec(db,
         "INSERT INTO allfiles (f_filename, f_title, f_more, f_istop, f_tag) "
         "VALUES ('held.txt', 'held', 'held', 0, '')");
    Say("locked");
    char line[64];
    (void)std::fgets(line, sizeof line, stdin);
    Exec(db, "ROLLBACK");
    sqlite3_close(db);
    Say("released");
    return 0;
}

int Journal(const QString &path)
{
    sqlite3 *db = OpenRaw(path);
    Exec(db, "PRAGMA journal_mode = DELETE");
    // A tiny page cache spills changed pages into the file long before the commit.
    Exec(db, "PRAGMA cache_size = 4");
    Exec(db, "BEGIN");
    Exec(db, "UPDATE allfiles SET f_title = 'overwritten', f_more = hex(randomblob(3000))");
    Say("open");
    WaitToBeKilled();
}

int Wal(const QString &path, int count)
{
    sqlite3 *db = OpenRaw(path);
    sqlite3_stmt *mode = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &mode, nullptr);
    if (sqlite3_step(mode) != SQLITE_ROW
        || qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(mode, 0)), "wal") != 0)
        Fail(QStringLiteral("WAL refused"));
    sqlite3_finalize(mode);
    Exec(db, "PRAGMA wal_autocheckpoint = 0");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO allfiles (f_filename, f_title, f_more, f_istop, f_tag) "
                       "VALUES (printf('wal-%03d.txt', ?1), 'wal', printf('wal note %d', ?1), 0, "
                       "'')",
                       -1, &insert, nullptr);
    for (int i = 0; i < count; ++i) {
        sqlite3_bind_int(insert, 1, i);
        if (sqlite3_step(insert) != SQLITE_DONE)
            Fail(QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_reset(insert);
    }
    Say("committed");
    WaitToBeKilled();
}

int ExecSql(const QString &path, const QString &sql)
{
    sqlite3 *db = OpenRaw(path);
    Exec(db, sql.toUtf8().constData());
    sqlite3_close(db);
    Say("done");
    return 0;
}

int OpenAndSave(const QString &path)
{
    auto opened = NoteStore::OpenStore(path);
    if (!opened)
        Fail(opened.error().detail);
    for (const Error &warning : (*opened)->warnings())
        Say("warning " + QByteArray::number(int(warning.kind)));
    const auto saved = (*opened)->SaveNote({}, QStringLiteral("new note"),
                                           QDateTime(QDate(2009, 6, 21), QTime(12, 0)));
    Say(saved ? "saved" : "refused");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        Fail(QStringLiteral("usage: storechild save|hold|journal|wal PATH ..."));
    const QString mode = args[1];
    const QString path = args[2];
    if (mode == u"save" && args.size() == 4)
        return SaveLoop(path, args[3].toUInt());
    if (mode == u"history" && args.size() == 4)
        return HistoryLoop(path, args[3].toUInt());
    if (mode == u"hold" && args.size() == 4)
        return Hold(path, args[3].toLatin1());
    if (mode == u"journal")
        return Journal(path);
    if (mode == u"exec" && args.size() == 4)
        return ExecSql(path, args[3]);
    if (mode == u"open")
        return OpenAndSave(path);
    if (mode == u"wal" && args.size() == 4)
        return Wal(path, args[3].toInt());
    Fail(QStringLiteral("bad arguments"));
}
