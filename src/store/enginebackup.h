#pragma once
// The engine layer's online backup: a connection of its own on a copy's file, and the engine's
// backup from a source connection into it, a number of pages at a time.

#include "engine.h"

namespace tavrin {

// A read-write connection on a file that is already there (never created), closed with the
// object.
class FileConnection : public Connection
{
public:
    FileConnection() = default;
    static Result<FileConnection> open(const QString &path, Error::Kind kind);
    ~FileConnection();
    FileConnection(FileConnection &&other) noexcept;
    FileConnection &operator=(FileConnection &&other) noexcept;
    FileConnection(const FileConnection &) = delete;
    FileConnection &operator=(const FileConnection &) = delete;
};

// Copies every page of source's main database over target's. Each step holds the source's read
// lock only while it runs; a commit by another connection between steps makes the next step
// start over, so the copy always is one state of the source.
class OnlineBackup
{
public:
    OnlineBackup(const Connection &target, const Connection &source);
    ~OnlineBackup();
    OnlineBackup(const OnlineBackup &) = delete;
    OnlineBackup &operator=(const OnlineBackup &) = delete;

    enum class Step { More, Done, Failed };
    // A busy or locked source is More: the next step tries again.
    Step step(int pages);
    int remaining() const;
    int pageCount() const;
    // After Failed: why, with the engine's refusal (DiskFull when the target's disk is full).
    Error error(Error::Kind kind, const QString &path) const;

private:
    void *m_backup = nullptr;
    sqlite3 *m_target;
    int m_failCode = 0;
};

} // namespace tavrin
