// The notes folder's speed: turning it on for a store (every note written), a start with the
// folder already in step (the scan), and a file landing until it is in the store.
// Usage: bench_notesfolder STORE FOLDER STATEFILE (the store is made by tavrin_storegen).

#include "editing/clock.h"
#include "notesfolder/foldersync.h"
#include "store/notestore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>

using namespace tavrin;

namespace {

// One FolderSync from start to its first full sync; seconds.
double FirstSync(NoteStore &store, const QString &folder, const QString &states)
{
    SystemClock clock;
    notesFolder::FolderSync sync(store, clock, folder, states);
    QEventLoop loop;
    QObject::connect(&sync, &notesFolder::FolderSync::synced, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    sync.start();
    loop.exec();
    return t.elapsed() / 1000.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: bench_notesfolder STORE FOLDER STATEFILE\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString states = QString::fromLocal8Bit(argv[3]);
    Result<std::unique_ptr<NoteStore>> store
        = NoteStore::OpenStore(QString::fromLocal8Bit(argv[1]));
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(store.error().detail));
        return 1;
    }
    std::printf("turn on (every note written): %.2f s\n", FirstSync(**store, folder, states));
    std::printf("start in step (the scan):     %.2f s\n", FirstSync(**store, folder, states));

    SystemClock clock;
    notesFolder::FolderSync sync(**store, clock, folder, states);
    QEventLoop ready;
    QObject::connect(&sync, &notesFolder::FolderSync::synced, &ready, &QEventLoop::quit);
    sync.start();
    ready.exec();
    const QString key = QStringLiteral("2099-01-01-00-00-00.txt");
    QFile landing(folder + QStringLiteral("/.landing.tmp"));
    if (!landing.open(QIODevice::WriteOnly) || landing.write("landed") != 6)
        return 1;
    landing.close();
    QElapsedTimer t;
    t.start();
    QFile::rename(landing.fileName(), folder + u'/' + key);
    QTimer poll;
    QEventLoop in;
    QObject::connect(&poll, &QTimer::timeout, &in, [&] {
        if ((*store)->readNoteText(key)->has_value())
            in.quit();
    });
    poll.start(5);
    in.exec();
    std::printf("a landed file in the store:   %.3f s\n", t.elapsed() / 1000.0);
    return 0;
}
