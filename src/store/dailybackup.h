#pragma once
// DailyBackup: the store's verified copies, made on a worker thread of their own (backupcopy.h)
// into the store's backup folder (backupfolder.h), and the rotation after each one.

#include "backupfolder.h"
#include "engine.h"
#include "error.h"
#include "worker.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>

#include <deque>
#include <optional>
#include <vector>

namespace tavrin {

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

class DailyBackup : public QObject
{
    Q_OBJECT
public:
    DailyBackup(StoreAddress store, QString folder);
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
    void run();
    BackupOutcome make(const Request &request);

    const StoreAddress m_store;
    const QString m_folder;
    std::deque<Request> m_requests; // under the worker's lock
    int m_pending = 0;
    Worker m_worker;
};

} // namespace tavrin

Q_DECLARE_METATYPE(tavrin::BackupOutcome)
