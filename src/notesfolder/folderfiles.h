#pragma once
// The notes folder's files as the sync sees them: listed with what stat says, read whole with a
// cap, written atomically. DiskFolder is the real folder; tests put a fake in its place.

#include "pagedvector.h"
#include "store/error.h"

#include <QByteArray>
#include <QByteArrayView>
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

// A folder's files as listed, their names in one buffer: a million files are a few large blocks
// that go back to the system with the listing, not a million small ones the allocator keeps.
class FileListing
{
public:
    void reserve(std::size_t files, std::size_t nameBytes);
    void add(QByteArrayView name, FileEntry::Type type, qint64 size, qint64 stamp);
    void add(const FileEntry &e) { add(e.name, e.type, e.size, e.stamp); }

    std::size_t size() const { return m_files.size(); }
    bool empty() const { return m_files.empty(); }
    QByteArrayView name(std::size_t i) const
    {
        const Listed &f = m_files[i];
        return QByteArrayView(m_names.data() + f.nameAt, f.nameBytes);
    }
    FileEntry::Type type(std::size_t i) const { return m_files[i].type; }
    qint64 fileSize(std::size_t i) const { return m_files[i].size; }
    qint64 stamp(std::size_t i) const { return m_files[i].stamp; }
    // A copy of one, its name its own.
    FileEntry operator[](std::size_t i) const;

    struct Iterator
    {
        const FileListing *of;
        std::size_t at;
        FileEntry operator*() const { return (*of)[at]; }
        Iterator &operator++()
        {
            ++at;
            return *this;
        }
        bool operator==(const Iterator &) const = default;
    };
    Iterator begin() const { return { this, 0 }; }
    Iterator end() const { return { this, size() }; }

private:
    struct Listed
    {
        qint64 size;
        qint64 stamp;
        std::size_t nameAt;
        quint32 nameBytes;
        FileEntry::Type type;
    };
    PagedVector<char> m_names;
    PagedVector<Listed> m_files;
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
    virtual Result<FileListing> list() const = 0;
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
    Result<FileListing> list() const override;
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
