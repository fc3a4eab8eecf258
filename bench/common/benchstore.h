#pragma once
// What the benchmark programs share: generated stores kept in a cache folder, writable copies of
// them, the floor's raw reads and writes through the SQLite handle, and the size options of a run.

#include "storegen.h"

#include <QString>
#include <QTemporaryDir>
#include <vector>

struct sqlite3;

namespace tavrin {
class NoteStore;
}

namespace tavrin::bench {

// Where generated stores and fixtures are kept: $TAVRIN_BENCH_DATA, else bench-data beside the
// programs; made on first use.
QString CacheFolder();

// The store for plan, generated once into the cache folder ($TAVRIN_BENCH_DATA, else bench-data
// beside the programs) and reused while the generator's output stays the same.
QString CachedStore(const StorePlan &plan);

// A private copy of a cached store as db.mdb in a fresh folder, for runs that write.
class StoreCopy
{
public:
    explicit StoreCopy(const StorePlan &plan);
    ~StoreCopy();
    StoreCopy(const StoreCopy &) = delete;
    StoreCopy &operator=(const StoreCopy &) = delete;
    QString folder() const { return m_dir.path(); }
    QString path() const { return m_dir.filePath(QStringLiteral("db.mdb")); }

private:
    QTemporaryDir m_dir;
};

// The engine handle under the store's Qt connection.
sqlite3 *RawHandle(const NoteStore &store);

// The list's query stepped to the end, both columns read as UTF-16; returns the bytes read.
qint64 FloorListRead(sqlite3 *db);
// One bare UPDATE of a note's title and text, committed on its own.
void FloorUpdate(sqlite3 *db, const QString &key, const QString &title, const QString &text);
// The note's row in the list's order, counted through the list's index.
qint64 FloorListPlace(sqlite3 *db, const QString &key);
// The note's text, read by its key.
qint64 FloorReadNote(sqlite3 *db, const QString &key);

// Sizes of a run, from the command line: --notes=1000,10000 (the scaling sizes),
// --main-notes=N, --long-line=CHARS, --smoke (tiny sizes). Removes what it reads from argv.
struct RunOptions
{
    std::vector<int> notes { 1000, 10000, 100000 };
    int mainNotes = 100000; // the store of the metrics that use one size
    qsizetype megabyte = 1000000; // characters of the "1 MB" note; the big note is ten of them
    qsizetype longLine = 1000000; // characters of the note that is one line
    bool smoke = false;
    static RunOptions Parse(int &argc, char **argv);
};

// Drops the offscreen platform's notes on window features it lacks and on the missing runtime
// folder; every other message still shows.
void QuietPlatformMessages();

// The text with a leading x added or taken away: a change that keeps the size.
void Toggle(QString &text);

// Aborts the run with a message: a benchmark whose set-up failed must not report a time.
[[noreturn]] void Fail(const QString &what);

} // namespace tavrin::bench
