// A folder of .txt and .md files, subfolders included (or one such file): each file a note,
// decoded by evidence as the folder import does, kept whole; its time the file's.

#include "importsources.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tavrin::importing {

namespace {

using Kind = Error::Kind;

constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;

QDateTime fileTime(const QFileInfo &info)
{
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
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
        for (const QString &file : std::as_const(files)) {
            const QString name = root.relativeFilePath(file);
            const QFileInfo info(file);
            if (!info.isFile()) {
                sink.skip({ name, Error(Kind::FileNotRegular, file) });
                continue;
            }
            if (info.size() > MaxFileBytes) {
                sink.skip({ name,
                            Error(Kind::ImportItemUnreadable, file,
                                  QStringLiteral("larger than 16 MB")) });
                continue;
            }
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly)) {
                sink.skip({ name, Error(Kind::FileUnopenable, file, f.errorString()) });
                continue;
            }
            const QByteArray bytes = f.readAll();
            if (bytes.isEmpty()) {
                sink.skip(
                    { name, Error(Kind::ImportItemUnreadable, file, QStringLiteral("empty")) });
                continue;
            }
            if (!sink.note({ {}, fileTime(info), {}, withCrLf(decodeWhole(bytes)), name }))
                return;
        }
    };
}

} // namespace tavrin::importing
