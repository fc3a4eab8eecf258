#pragma once
// A notes folder in memory: each write a new modification time, so that a change is seen. Its
// files may be made from several threads at once, as the real folder's are.

#include "notesfolder/filenames.h"
#include "notesfolder/folderfiles.h"

#include <functional>
#include <map>
#include <mutex>

namespace tavrin::test {

class FakeFolder final : public notesFolder::FolderFiles
{
public:
    using Entry = notesFolder::FileEntry;

    struct File
    {
        QByteArray bytes;
        Entry::Type type = Entry::Type::Regular;
        qint64 stamp = 0;
        bool operator==(const File &) const = default;
    };

    bool present = true;
    // Writes refused as a read-only folder or a full disk refuses them (a full disk still lets
    // a file be removed).
    std::optional<Error::Refusal> refusing;
    // Runs once in the next read, before its bytes are taken or after (the file then replaced
    // under the reader).
    mutable std::function<void()> whileRead;
    bool readFirst = false;
    std::map<QByteArray, File> files;
    int syncs = 0;
    // Called as a new file is about to be made: another program may write it first.
    std::function<void(const QString &name)> beforeCreate;

    // As another machine or program writes it.
    void put(const QString &name, const QByteArray &bytes, Entry::Type type = Entry::Type::Regular)
    {
        const std::lock_guard lock(m_lock);
        files[name.toUtf8()] = { bytes, type, ++m_clock };
    }
    void drop(const QString &name)
    {
        const std::lock_guard lock(m_lock);
        files.erase(name.toUtf8());
    }
    std::optional<QByteArray> bytesOf(const QString &name) const
    {
        const std::lock_guard lock(m_lock);
        const auto f = files.find(name.toUtf8());
        return f == files.end() ? std::nullopt : std::optional<QByteArray>(f->second.bytes);
    }
    // The note files, without the marker.
    std::map<QString, QByteArray> noteFiles() const
    {
        const std::lock_guard lock(m_lock);
        std::map<QString, QByteArray> out;
        for (const auto &[name, f] : files) {
            if (name != notesFolder::MarkerName.toUtf8())
                out[QString::fromUtf8(name)] = f.bytes;
        }
        return out;
    }

    QString path() const override { return QStringLiteral("/fake/notes"); }
    bool marked() const override
    {
        const std::lock_guard lock(m_lock);
        return present && files.contains(notesFolder::MarkerName.toUtf8());
    }
    Result<> mark() override
    {
        const std::lock_guard lock(m_lock);
        if (refusing)
            return Error(Error::Kind::NotesFolderUnusable, path(), {}, *refusing);
        present = true;
        put(notesFolder::MarkerName, notesFolder::MarkerText.toByteArray());
        return {};
    }
    Result<notesFolder::FileListing> list() const override
    {
        const std::lock_guard lock(m_lock);
        if (!present)
            return Error(Error::Kind::NotesFolderUnusable, path());
        notesFolder::FileListing out;
        for (const auto &[name, f] : files)
            out.add(entryOf(name, f));
        return out;
    }
    std::optional<Entry> stat(const QString &name) const override
    {
        const std::lock_guard lock(m_lock);
        const auto f = files.find(name.toUtf8());
        if (!present || f == files.end())
            return std::nullopt;
        return entryOf(f->first, f->second);
    }
    Result<std::pair<QByteArray, Entry>> read(const QString &name, qint64 maxBytes) const override
    {
        const std::lock_guard lock(m_lock);
        if (whileRead && !readFirst)
            std::exchange(whileRead, {})();
        const auto f = files.find(name.toUtf8());
        if (!present || f == files.end())
            return Error(Error::Kind::FileUnopenable, name);
        if (f->second.type != Entry::Type::Regular)
            return Error(Error::Kind::FileNotRegular, name);
        if (f->second.bytes.size() > maxBytes)
            return Error(Error::Kind::FileUnreadable, name);
        std::pair read { f->second.bytes, entryOf(f->first, f->second) };
        if (whileRead)
            std::exchange(whileRead, {})();
        return read;
    }
    Result<Entry> write(const QString &name, const QByteArray &bytes, bool) override
    {
        const std::lock_guard lock(m_lock);
        if (!present || refusing)
            return Error(Error::Kind::NotesFolderFileUnwritable, name, {},
                         refusing.value_or(Error::Refusal::None));
        put(name, bytes);
        return entryOf(name.toUtf8(), files[name.toUtf8()]);
    }
    Result<std::optional<Entry>> create(const QString &name, const QByteArray &bytes) override
    {
        const std::lock_guard lock(m_lock);
        if (beforeCreate)
            beforeCreate(name);
        if (files.contains(name.toUtf8()))
            return std::optional<Entry>();
        const Result<Entry> written = write(name, bytes, false);
        if (!written)
            return written.error();
        return std::optional<Entry>(*written);
    }
    Result<> remove(const QString &name) override
    {
        const std::lock_guard lock(m_lock);
        if (refusing == Error::Refusal::ReadOnly)
            return Error(Error::Kind::NotesFolderFileUnwritable, name, {}, *refusing);
        drop(name);
        return {};
    }
    Result<> sync() override
    {
        const std::lock_guard lock(m_lock);
        if (refusing)
            return Error(Error::Kind::NotesFolderUnusable, path(), {}, *refusing);
        ++syncs;
        return {};
    }

private:
    static Entry entryOf(const QByteArray &name, const File &f)
    {
        return { name, f.type, f.bytes.size(), f.stamp };
    }
    qint64 m_clock = 0;
    mutable std::recursive_mutex m_lock;
};

} // namespace tavrin::test
