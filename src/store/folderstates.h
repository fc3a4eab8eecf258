#pragma once
// What a store and its notes folder held when they last agreed, note by note: a small SQLite file
// of its own in the state folder, used from the folder's worker thread only.

#include "engine.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace tavrin {

struct FolderRecord
{
    QString name; // the file's name in the folder
    QString key; // the note's key
    quint64 text = 0; // hash of the note's text
    quint64 file = 0; // hash of the file's bytes
    // The file as it was seen then: when both are unchanged, its bytes are not read again.
    qint64 size = -1;
    qint64 stamp = -1; // its time, change time and inode together
};

class FolderStates
{
public:
    // The records kept in the file at path (made, 0600, when missing) for the folder at folder.
    // Records made for another folder are dropped: they say nothing about this one.
    static Result<std::unique_ptr<FolderStates>> open(const QString &path, const QString &folder);
    ~FolderStates();
    FolderStates(const FolderStates &) = delete;
    FolderStates &operator=(const FolderStates &) = delete;

    Result<std::vector<FolderRecord>> all() const;
    // Each record in turn, none of them kept: a million records are read without a million
    // strings alive at once. The count first, so that the caller can make room.
    Result<> each(const std::function<void(qint64 count)> &counted,
                  const std::function<void(const FolderRecord &)> &record) const;
    // In one transaction: each of put stored under its name, each of removed dropped.
    Result<> write(const std::vector<FolderRecord> &put, const std::vector<QString> &removed);

private:
    FolderStates(QString path, Connection db);
    Error failure() const;
    Error failure(const Statement &s) const;

    QString m_path;
    Connection m_db; // closed with the object
};

} // namespace tavrin
