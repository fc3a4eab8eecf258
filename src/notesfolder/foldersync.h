#pragma once
// FolderSync: a store kept in step with its notes folder while the program runs. The work is done
// on a thread of its own (the first full sync, the folder's watch, each batch of changes); only
// the writes to the store come to the store's thread, one at a time, so the window stays usable.
// The store's own writes are taken from its change feed, other programs' when the store's file
// changes: nothing wakes the window's thread while nothing changes.

#include "reconciler.h"
#include "store/changefeed.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace tavrin {
class Clock;
class NoteStore;
} // namespace tavrin

namespace tavrin::notesFolder {

class SyncWorker;

class FolderSync : public QObject
{
    Q_OBJECT
public:
    // Nothing happens before start(). store and clock must outlive this object; the records of
    // what store and folder last agreed on are kept in statesFile.
    FolderSync(NoteStore &store, const Clock &clock, QString folder, QString statesFile,
               QObject *parent = nullptr);
    ~FolderSync() override;

    void start();
    QString folder() const { return m_folder; }
    // The first full sync has run.
    bool inStep() const { return m_inStep; }
    // After a refused delete, the user's way out (Reconciler::resolveHeld); synced tells.
    void resolveHeld(bool writeBack);

signals:
    // During the first sync: files written so far.
    void progress(qsizetype filesWritten);
    // Each sync's outcome, the first one included.
    void synced(const tavrin::notesFolder::SyncReport &report);
    // Notes came in, changed or went from the folder: the list must be read again.
    void storeWritten();

private:
    friend class PostedWrites;
    void takeStoreChanges();
    // Something may have written the store: its changes are taken a moment later, together.
    void storeMayHaveChanged();
    Result<StoreOutcome> applyHere(const StoreChange &change);
    Result<std::vector<StoreOutcome>> applySomeHere(std::span<const StoreChange> changes);
    Result<std::vector<QString>> restoreHere(const std::vector<QString> &keys);
    void noteWritten();

    NoteStore &m_store;
    const QString m_folder;
    const QString m_statesFile;
    std::unique_ptr<DirectWrites> m_direct;
    std::unique_ptr<ChangeFeed::Subscription> m_changes;
    QTimer m_feedTimer;
    QFileSystemWatcher m_storeFile;
    QTimer m_writtenTimer;
    QThread m_thread;
    SyncWorker *m_worker = nullptr; // lives on m_thread, deleted there
    std::atomic<bool> m_stopping = false;
    bool m_inStep = false;
};

} // namespace tavrin::notesFolder
