// A folder of .txt and .md files, subfolders included (or one such file): each file a note,
// decoded by evidence as the folder import does, kept whole; its time the file's.

#include "importsources.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavrin::importing {

namespace {

using Kind = Error::Kind;

constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;

QDateTime fileTime(const QFileInfo &info)
{
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

// One file as a note, or why it was left out.
struct FileRead
{
    std::optional<IncomingNote> note;
    std::optional<ImportSkip> skip;
};

FileRead readFile(const QString &file, const QString &name)
{
    const QFileInfo info(file);
    if (!info.isFile())
        return { {}, ImportSkip { name, Error(Kind::FileNotRegular, file) } };
    if (info.size() > MaxFileBytes)
        return { {},
                 ImportSkip { name,
                              Error(Kind::ImportItemUnreadable, file,
                                    QStringLiteral("larger than 16 MB")) } };
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return { {}, ImportSkip { name, Error(Kind::FileUnopenable, file, f.errorString()) } };
    const QByteArray bytes = f.readAll();
    if (bytes.isEmpty())
        return { {},
                 ImportSkip { name,
                              Error(Kind::ImportItemUnreadable, file, QStringLiteral("empty")) } };
    return { IncomingNote { {}, fileTime(info), {}, withCrLf(decodeWhole(bytes)), name }, {} };
}

// The files read by several threads at once, since a folder not in memory is read a file at a
// time from the disk and waits on each; handed to the sink in the files' order, at most Ahead
// files before it.
constexpr size_t Readers = 8;
constexpr size_t Ahead = 1024;

void readInOrder(const QStringList &files, const QDir &root, ImportSink &sink)
{
    std::vector<std::optional<FileRead>> done(size_t(files.size()));
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;
    size_t handed = 0;
    bool stop = false;
    const auto read = [&] {
        for (;;) {
            size_t i = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock,
                             [&] { return stop || next >= done.size() || next < handed + Ahead; });
                if (stop || next >= done.size())
                    return;
                i = next++;
            }
            const QString &file = files[qsizetype(i)];
            FileRead r = readFile(file, root.relativeFilePath(file));
            {
                const std::lock_guard lock(mutex);
                done[i] = std::move(r);
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min(Readers, done.size()); ++t)
        threads.emplace_back(read);
    for (size_t i = 0; i < done.size(); ++i) {
        FileRead r;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return done[i].has_value(); });
            r = std::move(*done[i]);
            done[i].reset();
            handed = i + 1;
        }
        changed.notify_all();
        if (r.skip) {
            sink.skip(std::move(*r.skip));
        } else if (!sink.note(std::move(*r.note))) {
            break;
        }
    }
    {
        const std::lock_guard lock(mutex);
        stop = true;
    }
    changed.notify_all();
    for (std::thread &t : threads)
        t.join();
}

} // namespace

ImportReader textReader(const QString &path)
{
    return [path](ImportSink &sink) {
        const QFileInfo top(path);
        QStringList files;
        QStringList links;
        if (top.isDir()) {
            // Links are not followed: they could lead out of the folder or round in a circle.
            QDirIterator it(path, { QStringLiteral("*.txt"), QStringLiteral("*.md") },
                            QDir::Files | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                (it.fileInfo().isSymLink() ? links : files) << file;
            }
            std::sort(files.begin(), files.end());
        } else {
            files << path;
        }
        const QDir root(top.isDir() ? path : top.absolutePath());
        sink.expect(files.size() + links.size());
        for (const QString &link : std::as_const(links))
            sink.skip({ root.relativeFilePath(link),
                        Error(Kind::FileNotRegular, link, QStringLiteral("a symbolic link")) });
        readInOrder(files, root, sink);
    };
}

} // namespace tavrin::importing
