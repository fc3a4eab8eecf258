#pragma once
// A notes folder in memory: each write a new modification time, so that a change is seen.

#include "notesfolder/filenames.h"
#include "notesfolder/folderfiles.h"

#include <functional>
#include <map>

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

    // As another machine or program writes it.
    void put(const QString &name, const QByteArray &bytes, Entry::Type type = Entry::Type::Regular)
    {
        files[name.toUtf8()] = { bytes, type, ++m_clock };
    }
    void drop(const QString &name) { files.erase(name.toUtf8()); }
    std::optional<QByteArray> bytesOf(const QString &name) const
    {
        const auto f = files.find(name.toUtf8());
        return f == files.end() ? std::nullopt : std::optional<QByteArray>(f->second.bytes);
    }
    // The note files, without the marker.
    std::map<QString, QByteArray> noteFiles() const
    {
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
        return present && files.contains(notesFolder::MarkerName.toUtf8());
    }
    Result<> mark() override
    {
        if (refusing)
            return Error(Error::Kind::NotesFolderUnusable, path(), {}, *refusing);
        present = true;
        put(notesFolder::MarkerName, notesFolder::MarkerText.toByteArray());
        return {};
    }
    Result<std::vector<Entry>> list() const override
    {
        if (!present)
            return Error(Error::Kind::NotesFolderUnusable, path());
        std::vector<Entry> out;
        for (const auto &[name, f] : files)
            out.push_back(entryOf(name, f));
        return out;
    }
    std::optional<Entry> stat(const QString &name) const override
    {
        const auto f = files.find(name.toUtf8());
        if (!present || f == files.end())
            return std::nullopt;
        return entryOf(f->first, f->second);
    }
    Result<std::pair<QByteArray, Entry>> read(const QString &name, qint64 maxBytes) const override
    {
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
        if (!present || refusing)
            return Error(Error::Kind::NotesFolderFileUnwritable, name, {},
                         refusing.value_or(Error::Refusal::None));
        put(name, bytes);
        return entryOf(name.toUtf8(), files[name.toUtf8()]);
    }
    Result<> remove(const QString &name) override
    {
        if (refusing == Error::Refusal::ReadOnly)
            return Error(Error::Kind::NotesFolderFileUnwritable, name, {}, *refusing);
        drop(name);
        return {};
    }
    Result<> sync() override
    {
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
};

} // namespace tavrin::test
