#pragma once
// DailyBackup: the store's verified copies, their pages read between the store's events through
// its own connection, checked and named on a worker thread of their own (backupcopy.h), into the
// store's backup folder (backupfolder.h), and the rotation after each one.

#include "backupfolder.h"
#include "engine.h"
#include "enginebackup.h"
#include "error.h"
#include "worker.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

class NoteStore;

struct BackupOutcome
{
    enum class Why { Daily, ByHand };
    Why why = Why::Daily;
    // The day already had its copy: nothing was written.
    bool alreadyMade = false;
    std::optional<backups::Copy> copy; // the copy made
    qint64 notes = 0;
    std::vector<backups::Copy> removed; // by the rotation
    std::optional<Error> error; // the copy was not made (nothing of it stays)
};

// One copy under way, shared by the store's thread and the worker. Outside the class: a nested
// struct with member initialisers is not yet default-constructible where the class uses it.
struct DailyCopying
{
    QString part;
    QString target;
    bool done = false;
    std::optional<Error> error;
    std::optional<qint64> notes; // the store's, as the last step left it
};

class DailyBackup : public QObject
{
    Q_OBJECT
public:
    // Made on the store's thread, where the copy's pages are read through the store's own
    // connection (so that its saves reach the copy as they happen, rather than make the copy
    // start over); the rest runs on a worker. store must outlive it.
    DailyBackup(NoteStore &store, QString folder);
    ~DailyBackup() override;
    DailyBackup(const DailyBackup &) = delete;
    DailyBackup &operator=(const DailyBackup &) = delete;

    QString folder() const { return m_folder; }
    // A copy for now's day (none when it has one), or one by hand (named to the second); each
    // request ends in one finished(), in order.
    void request(BackupOutcome::Why why, const QDateTime &now);
    // Requests not yet finished.
    int pending() const;

signals:
    // From the worker thread.
    void finished(const tavrin::BackupOutcome &outcome);

private:
    struct Request
    {
        BackupOutcome::Why why;
        QDateTime now;
    };
    // The pages of one copy, written on the store's thread while the worker waits.
    using Copying = DailyCopying;
    void run();
    BackupOutcome make(const Request &request);
    // The store's thread: a step of the copy between its events, until it is done.
    void startCopy();
    void copyStep();
    void endCopy(std::optional<Error> error, std::optional<qint64> notes);

    NoteStore &m_store;
    const QString m_folder;
    // Under the worker's lock.
    std::deque<Request> m_requests;
    int m_pending = 0;
    std::optional<Copying> m_copying;
    // The store's thread only; the backup ends before its target.
    std::unique_ptr<FileConnection> m_target;
    std::unique_ptr<OnlineBackup> m_backup;
    QTimer m_steps;
    Worker m_worker;
};

} // namespace tavrin

Q_DECLARE_METATYPE(tavrin::BackupOutcome)
