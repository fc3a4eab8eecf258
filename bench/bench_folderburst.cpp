// Many files landing in the notes folder at once: how long until all are notes in the store, and
// the longest the store's thread (the window's) went without running its events meanwhile. Each
// time the store says notes came in, the list is read again, as the window does.
// Usage: bench_folderburst STORE FOLDER STATEFILE FILES (the store is made by tavrin_storegen and
// is written to: use a copy).

#include "editing/clock.h"
#include "notesfolder/foldersync.h"
#include "store/notestore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace tavrin;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fputs("usage: bench_folderburst STORE FOLDER STATEFILE FILES\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString states = QString::fromLocal8Bit(argv[3]);
    const int files = QString::fromLocal8Bit(argv[4]).toInt();
    Result<std::unique_ptr<NoteStore>> opened
        = NoteStore::OpenStore(QString::fromLocal8Bit(argv[1]));
    if (!opened) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.error().detail));
        return 1;
    }
    NoteStore &store = **opened;
    SystemClock clock;
    notesFolder::FolderSync sync(store, clock, folder, states);
    qsizetype taken = 0;
    int listReads = 0;
    qint64 longestListMs = 0;
    QEventLoop loop;
    QObject::connect(
        &sync, &notesFolder::FolderSync::synced, &loop, [&](const notesFolder::SyncReport &r) {
            taken += r.notesTaken;
            for (const Error &e : r.errors)
                std::fprintf(stderr, "error: %s %s\n", qPrintable(e.path), qPrintable(e.detail));
            loop.quit();
        });
    QObject::connect(&sync, &notesFolder::FolderSync::storeWritten, &loop, [&] {
        ++listReads;
        QElapsedTimer read;
        read.start();
        if (!store.listNotes())
            std::fputs("list read failed\n", stderr);
        longestListMs = std::max(longestListMs, read.elapsed());
    });
    QElapsedTimer t;
    t.start();
    sync.start();
    loop.exec();
    std::printf("first sync (folder made): %.2f s\n", t.elapsed() / 1000.0);

    // The files are made beside the folder, then renamed in as fast as can be.
    const QString staging = folder + QStringLiteral(".staging");
    QDir().mkpath(staging);
    QStringList names;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("2099-01-01-%1.txt").arg(i, 8, 10, QLatin1Char('0'));
        QFile f(staging + u'/' + name);
        if (!f.open(QIODevice::WriteOnly)
            || f.write(QStringLiteral("从别处来的第 %1 个文档\n").arg(i).toUtf8()) < 0)
            return 1;
        names << name;
    }
    taken = 0;
    listReads = 0;
    longestListMs = 0;
    qint64 longestMs = 0;
    int over50 = 0;
    QElapsedTimer beat;
    QTimer heart;
    heart.setInterval(5);
    QObject::connect(&heart, &QTimer::timeout, &loop, [&] {
        const qint64 gap = beat.restart();
        longestMs = std::max(longestMs, gap);
        over50 += gap > 50 ? 1 : 0;
        if (taken >= files)
            loop.quit();
    });
    QObject::disconnect(&sync, &notesFolder::FolderSync::synced, &loop, nullptr);
    QObject::connect(
        &sync, &notesFolder::FolderSync::synced, &loop, [&](const notesFolder::SyncReport &r) {
            taken += r.notesTaken;
            if (!r.errors.empty())
                std::fprintf(stderr, "error: %s\n", qPrintable(r.errors.front().detail));
        });
    // Renamed in by another thread, as a carrier would, while the store's thread runs its events.
    std::atomic<qint64> landedMs = -1;
    bool renamed = true;
    beat.start();
    heart.start();
    t.restart();
    std::thread carrier([&] {
        for (const QString &name : names)
            renamed = QFile::rename(staging + u'/' + name, folder + u'/' + name) && renamed;
        landedMs = t.elapsed();
    });
    loop.exec();
    const double allInS = t.elapsed() / 1000.0;
    carrier.join();
    if (!renamed)
        return 1;
    const double landedS = landedMs / 1000.0;
    QDir(staging).removeRecursively();
    std::printf("%d files renamed in: %.2f s\n", files, landedS);
    std::printf("all in the store: %.2f s after the first landed\n", allInS);
    std::printf("longest stall of the store's thread: %lld ms (%d over 50 ms)\n", qint64(longestMs),
                over50);
    std::printf("list reads: %d, the longest %lld ms\n", listReads, qint64(longestListMs));

    // Right after: one more file, while the sync may still be busy with what came before.
    const QString key = QStringLiteral("2099-12-31-23-59-59.txt");
    QFile one(staging + QStringLiteral(".one"));
    if (!one.open(QIODevice::WriteOnly) || one.write("one more") != 8)
        return 1;
    one.close();
    t.restart();
    QFile::rename(one.fileName(), folder + u'/' + key);
    QObject::disconnect(&heart, &QTimer::timeout, &loop, nullptr);
    QObject::connect(&heart, &QTimer::timeout, &loop, [&] {
        if (store.readNoteText(key)->has_value())
            loop.quit();
    });
    loop.exec();
    std::printf("one more file right after, in the store: %.2f s\n", t.elapsed() / 1000.0);
    return 0;
}
