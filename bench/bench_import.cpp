// Imports and the daily copy against their budgets. A folder of 100,000 .txt files and a
// CherryTree document of 100,000 nodes, each imported by the real window (offscreen) into an
// empty store, read from the disk rather than memory, from the command to its report, with the
// longest the window's thread went without running its events meanwhile; and the daily copy of the
// store, made and checked on its worker, with the longest save the window's thread made meanwhile.
// The fixtures are generated once into the bench-data folder and reused.

#include "benchstore.h"
#include "runbenchmarks.h"

#include "store/dailybackup.h"
#include "store/importjob.h"
#include "store/notestore.h"
#include "ui/mainwindow.h"
#include "ui/messageboxes.h"
#include "ui/startup.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <optional>
#include <sqlite3.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::bench;

namespace {

// The report's question (撤销导入?) is answered No, so that the notes stay, and ends the wait;
// any other box ends the run.
class NoToUndo final : public MessageBoxes
{
public:
    bool askYesNo(const QString &, bool) override
    {
        asked = true;
        if (waiting)
            waiting->quit();
        return false;
    }
    void inform(const QString &message, const QString &details) override
    {
        Fail(message + u' ' + details);
    }
    bool asked = false;
    QEventLoop *waiting = nullptr;
};

QString Sample()
{
    return QString::fromLatin1(
        QCryptographicHash::hash(NoteText(1, 400).toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(8));
}

// A fixture made under a temporary name and renamed once whole, so a run cut short never leaves
// one that looks finished.
template<typename Make> QString CachedFixture(const QString &name, Make make)
{
    const QString path = QDir(CacheFolder()).absoluteFilePath(name);
    if (QFileInfo::exists(path))
        return path;
    const QString part = path + QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
    QDir(part).removeRecursively();
    QFile::remove(part);
    make(part);
    if (!QFile::rename(part, path) && !QFileInfo::exists(path))
        Fail(QStringLiteral("cannot rename ") + part);
    return path;
}

// A folder of files, each a note of about 300 characters of mixed Chinese and ASCII, as UTF-8.
QString TextFolder(int files)
{
    return CachedFixture(
        QStringLiteral("txt-folder-n%1-%2").arg(files).arg(Sample()), [files](const QString &part) {
            if (!QDir().mkpath(part))
                Fail(QStringLiteral("cannot make ") + part);
            for (int i = 0; i < files; ++i) {
                QFile f(part + QStringLiteral("/note-%1.txt").arg(i, 6, 10, QChar(u'0')));
                const QByteArray bytes = NoteText(quint64(i) + 1, 300).toUtf8();
                if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
                    Fail(QStringLiteral("cannot write ") + f.fileName());
            }
        });
}

void Exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        Fail(QString::fromUtf8(error ? error : "sqlite3_exec failed"));
}

QString XmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// A CherryTree document (SQLite) of nodes in a tree ten wide at each level, each node's rich
// text a note of about 300 characters.
QString CherryTreeDocument(int nodes)
{
    return CachedFixture(
        QStringLiteral("cherrytree-n%1-%2.ctb").arg(nodes).arg(Sample()),
        [nodes](const QString &part) {
            sqlite3 *db = nullptr;
            if (sqlite3_open(QFile::encodeName(part).constData(), &db) != SQLITE_OK)
                Fail(QStringLiteral("cannot make ") + part);
            Exec(db,
                 "CREATE TABLE node (node_id INTEGER UNIQUE,name TEXT,txt TEXT,syntax TEXT,"
                 "tags TEXT,is_ro INTEGER,is_richtxt INTEGER,has_codebox INTEGER,has_table "
                 "INTEGER,has_image INTEGER,level INTEGER,ts_creation INTEGER,ts_lastsave "
                 "INTEGER);"
                 "CREATE TABLE children (node_id INTEGER UNIQUE,father_id INTEGER,sequence "
                 "INTEGER);"
                 "BEGIN");
            sqlite3_stmt *node = nullptr;
            sqlite3_stmt *child = nullptr;
            sqlite3_prepare_v2(db,
                               "INSERT INTO node VALUES (?, ?, ?, 'custom-colors', '', 0, 1, 0, "
                               "0, 0, 0, ?, ?)",
                               -1, &node, nullptr);
            sqlite3_prepare_v2(db, "INSERT INTO children VALUES (?, ?, ?)", -1, &child, nullptr);
            const qint64 base
                = QDateTime(QDate(2015, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
            for (int id = 1; id <= nodes; ++id) {
                const QString text = NoteText(quint64(id), 300);
                const QString name = text.section(QStringLiteral("\r\n"), 0, 0).left(30);
                const QByteArray xml
                    = (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<node>"
                                      "<rich_text>")
                       + XmlEscaped(
                           QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")))
                       + QStringLiteral("</rich_text></node>"))
                          .toUtf8();
                const QByteArray n = name.toUtf8();
                sqlite3_bind_int(node, 1, id);
                sqlite3_bind_text(node, 2, n.constData(), int(n.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(node, 3, xml.constData(), int(xml.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int64(node, 4, base + qint64(id) * 600);
                sqlite3_bind_int64(node, 5, base + qint64(id) * 600);
                if (sqlite3_step(node) != SQLITE_DONE)
                    Fail(QString::fromUtf8(sqlite3_errmsg(db)));
                sqlite3_reset(node);
                // The first ten nodes are the top level; each other hangs under one ten before
                // it, a tenth of the way back.
                sqlite3_bind_int(child, 1, id);
                sqlite3_bind_int(child, 2, id <= 10 ? 0 : id / 10);
                sqlite3_bind_int(child, 3, id);
                if (sqlite3_step(child) != SQLITE_DONE)
                    Fail(QString::fromUtf8(sqlite3_errmsg(db)));
                sqlite3_reset(child);
            }
            sqlite3_finalize(node);
            sqlite3_finalize(child);
            Exec(db, "COMMIT");
            sqlite3_close(db);
        });
}

// The file's pages dropped from memory, or of every file in a folder: an import reads what the
// user has not read lately, from the disk.
void DropFromMemory(const QString &path)
{
    QStringList files { path };
    if (QFileInfo(path).isDir()) {
        files.clear();
        for (const QString &name : QDir(path).entryList(QDir::Files))
            files << QDir(path).filePath(name);
    }
    for (const QString &file : std::as_const(files)) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            Fail(QStringLiteral("cannot open ") + file);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The event loop's longest gap, from a timer that asks to run every 5 ms, until it goes.
class GapWatch
{
public:
    GapWatch()
    {
        m_ticks.setInterval(5);
        m_ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticks, &QTimer::timeout, &m_ticks, [this] {
            m_worst = std::max(m_worst, m_beat.nsecsElapsed() / 1e6);
            m_beat.restart();
        });
        m_beat.start();
        m_ticks.start();
    }
    // With the gap that is open now.
    double worstSoFarMs() const { return std::max(m_worst, m_beat.nsecsElapsed() / 1e6); }

private:
    QTimer m_ticks;
    QElapsedTimer m_beat;
    double m_worst = 0;
};

struct Timed
{
    double seconds = 0;
    double stallMs = 0;
};

// The window on an empty store imports path through 笔记 → 导入's own call, until its report asks
// whether to undo.
Timed ImportInWindow(const QString &path, qsizetype notes)
{
    StorePlan empty;
    empty.notes = 0;
    empty.longNotes = 0;
    const StoreCopy copy(empty);
    NoToUndo boxes;
    std::unique_ptr<Program> program = StartUp(boxes, copy.path());
    if (!program)
        Fail(QStringLiteral("start-up failed"));
    program->window->show();
    if (!QTest::qWaitForWindowExposed(program->window.get()))
        Fail(QStringLiteral("the window was never shown"));
    // What follows the first paint (the list's fill, find's start) is out of the way first.
    QTest::qWait(2500);
    Timed out;
    QElapsedTimer t;
    t.start();
    {
        // Until the import's last write: the list's reload that follows is the reload metric's.
        std::optional<GapWatch> gaps(std::in_place);
        program->window->importFrom(path);
        const ImportJob *running = program->session->runningImport();
        if (!running)
            Fail(QStringLiteral("no import started"));
        // The last progress comes after the last write, before the reload.
        QObject::connect(running, &ImportJob::progress, running, [&] {
            if (gaps)
                out.stallMs = gaps->worstSoFarMs();
        });
        QObject::connect(running, &ImportJob::finished, running, [&] { gaps.reset(); });
        // A loop of the program's own kind: QTest::qWaitFor sleeps 10 ms between its rounds of
        // events, which would count as the window's stall.
        QEventLoop until;
        boxes.waiting = &until;
        QTimer::singleShot(600000, &until, &QEventLoop::quit);
        if (!boxes.asked)
            until.exec();
        boxes.waiting = nullptr;
        if (!boxes.asked)
            Fail(QStringLiteral("the import never ended"));
        out.seconds = t.nsecsElapsed() / 1e9;
    }
    const ImportJob *job = program->session->runningImport();
    if (!job || job->report().imported.size() != size_t(notes))
        Fail(QStringLiteral("%1 notes imported, not %2")
                 .arg(job ? qsizetype(job->report().imported.size()) : -1)
                 .arg(notes));
    return out;
}

void Import(benchmark::State &state, const QString &path, qsizetype notes)
{
    Timed last;
    for (auto _ : state) {
        DropFromMemory(path);
        last = ImportInWindow(path, notes);
        state.SetIterationTime(last.seconds);
    }
    state.counters["ours_ms"] = last.seconds * 1e3;
    state.counters["stall_ms"] = last.stallMs;
}

// The day's copy of the store, made and checked, with a save of one note every 20 ms on this
// thread meanwhile; the longest of those saves is the stall.
void Backup(benchmark::State &state, int notes)
{
    // One copy for every repetition: the saves change one note, the copies only read.
    static const StoreCopy copy(PlainStore(notes));
    Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(copy.path());
    if (!store)
        Fail(store.error().detail);
    const QString key = GeneratedKey(notes, notes / 2);
    Result<std::optional<NoteBase>> loaded = (*store)->readNote(key, 0);
    if (!loaded || !*loaded)
        Fail(QStringLiteral("no note ") + key);
    NoteBase base = **loaded;
    Timed last;
    for (auto _ : state) {
        const QString folder = copy.folder() + QStringLiteral("/backups");
        QDir(folder).removeRecursively();
        if (!backups::ensureFolder(folder))
            Fail(QStringLiteral("cannot make ") + folder);
        DailyBackup daily(**store, folder);
        std::optional<BackupOutcome> outcome;
        QEventLoop loop;
        QObject::connect(
            &daily, &DailyBackup::finished, &loop,
            [&](const BackupOutcome &o) {
                outcome = o;
                loop.quit();
            },
            Qt::QueuedConnection);
        double worstSave = 0;
        qsizetype saves = 0;
        QTimer saving;
        saving.setInterval(20);
        QObject::connect(&saving, &QTimer::timeout, &loop, [&] {
            QString text = base.text;
            Toggle(text);
            QElapsedTimer s;
            s.start();
            const Result<SavedNote> saved
                = (*store)->SaveNote(base, text, QDateTime::currentDateTime());
            worstSave = std::max(worstSave, s.nsecsElapsed() / 1e6);
            if (!saved)
                Fail(saved.error().detail);
            base = saved->base;
            ++saves;
        });
        QElapsedTimer t;
        t.start();
        saving.start();
        daily.request(BackupOutcome::Why::Daily, QDateTime::currentDateTime());
        loop.exec();
        last.seconds = t.nsecsElapsed() / 1e9;
        last.stallMs = worstSave;
        if (!outcome || outcome->error || !outcome->copy)
            Fail(QStringLiteral("no copy: ")
                 + (outcome && outcome->error ? outcome->error->detail : QString()));
        // A tiny store's copy may be done before the first save.
        if (saves == 0 && notes >= 100000)
            Fail(QStringLiteral("no save ran during the copy"));
        QDir(folder).removeRecursively();
        state.SetIterationTime(last.seconds);
    }
    state.counters["ours_ms"] = last.seconds * 1e3;
    state.counters["stall_ms"] = last.stallMs;
}

} // namespace

int main(int argc, char **argv)
{
    QuietPlatformMessages();
    QApplication app(argc, argv);
    const RunOptions o = RunOptions::Parse(argc, argv);
    const int imported = o.smoke ? 50 : 100000;
    // The worst of all repetitions beside their median.
    const auto worst = [](benchmark::internal::Benchmark *b) {
        return b->ComputeStatistics("max", [](const std::vector<double> &v) {
            return *std::max_element(v.begin(), v.end());
        });
    };
    const QString folder = TextFolder(imported);
    const QString document = CherryTreeDocument(imported);
    worst(RegisterTimed("import-txt/" + QByteArray::number(imported),
                        [folder, imported](benchmark::State &s) { Import(s, folder, imported); })
              ->Iterations(1));
    worst(
        RegisterTimed("import-cherrytree/" + QByteArray::number(imported),
                      [document, imported](benchmark::State &s) { Import(s, document, imported); })
            ->Iterations(1));
    worst(RegisterTimed("backup-daily/" + QByteArray::number(o.mainNotes), Backup, o.mainNotes)
              ->Iterations(1));
    return RunBenchmarks(argc, argv);
}
