#pragma once
// The notes folder's files as the sync sees them: listed with what stat says, read whole with a
// cap, written atomically. DiskFolder is the real folder; tests put a fake in its place.

#include "store/error.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace tavrin::notesFolder {

struct FileEntry
{
    enum class Type { Regular, Link, Folder, Other };
    QByteArray name; // as the folder holds it: not always valid UTF-8
    Type type = Type::Regular;
    qint64 size = 0;
    qint64 stamp = 0; // changes with every write or replacement of the file
};

class FolderFiles
{
public:
    virtual ~FolderFiles() = default;

    virtual QString path() const = 0;
    // The folder is there and holds the marker.
    virtual bool marked() const = 0;
    // Makes the folder (0700) and its marker when missing.
    virtual Result<> mark() = 0;
    virtual Result<std::vector<FileEntry>> list() const = 0;
    // Of one name: nullopt when nothing has it.
    virtual std::optional<FileEntry> stat(const QString &name) const = 0;
    // A regular file's bytes with what stat says of the file read; an error for any other kind,
    // or for one larger than maxBytes.
    virtual Result<std::pair<QByteArray, FileEntry>> read(const QString &name,
                                                          qint64 maxBytes) const = 0;
    // Replaces the file at once: the bytes go to a temporary file in the folder, are synced, and
    // the temporary file is renamed over name. With durable false the sync is left to sync().
    virtual Result<FileEntry> write(const QString &name, const QByteArray &bytes, bool durable) = 0;
    // A file that is not there yet, whole or not at all: nullopt, and nothing written, when name
    // is taken. The sync is left to sync(). Safe to call from several threads at once.
    virtual Result<std::optional<FileEntry>> create(const QString &name, const QByteArray &bytes)
        = 0;
    // A missing file is no failure.
    virtual Result<> remove(const QString &name) = 0;
    // Everything written so far on the disk.
    virtual Result<> sync() = 0;
};

class DiskFolder final : public FolderFiles
{
public:
    explicit DiskFolder(QString path);

    QString path() const override { return m_path; }
    bool marked() const override;
    Result<> mark() override;
    Result<std::vector<FileEntry>> list() const override;
    std::optional<FileEntry> stat(const QString &name) const override;
    Result<std::pair<QByteArray, FileEntry>> read(const QString &name,
                                                  qint64 maxBytes) const override;
    Result<FileEntry> write(const QString &name, const QByteArray &bytes, bool durable) override;
    Result<std::optional<FileEntry>> create(const QString &name, const QByteArray &bytes) override;
    Result<> remove(const QString &name) override;
    Result<> sync() override;

private:
    QByteArray pathOf(const QString &name) const;

    QString m_path;
    QByteArray m_native;
};

} // namespace tavrin::notesFolder
