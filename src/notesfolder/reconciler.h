#pragma once
// The sync of a store with its notes folder: for each note the three-way rule, carried out on the
// folder's files, the store and the record of what both last held. It refuses every delete from
// the folder while the folder or its marker is missing, and holds the deletes of a burst of
// vanishing files until it is over, to judge it whole (syncplan.h).

#include "folderfiles.h"
#include "recordtable.h"
#include "store/folderstates.h"
#include "storeside.h"
#include "syncplan.h"

#include <QHash>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <functional>
#include <future>
#include <utility>
#include <vector>

namespace tavrin::notesFolder {

inline constexpr qint64 RecentDeletesMs = 30000;
// A burst of vanishing files is over once none has vanished for so long.
inline constexpr qint64 BurstQuietMs = 3000;

struct KeptBoth
{
    QString key;
    QString newKey; // holds the folder's text
    // A conflict copy of this computer's own text: it moved to newKey, the other's stayed.
    bool ownMoved = false;
};

struct SyncReport
{
    bool folderMissing = false; // nothing was done: the folder or its marker is gone
    qsizetype refusedDeletes = 0; // files that vanished at once, whose notes were kept
    // Of those, notes deleted a little before, when only part of the burst was seen: back from
    // the trash, their files written again.
    qsizetype restoredDeletes = 0;
    // Files vanished whose deletes wait for the burst to end: sync again (names or not) in
    // settleInMs; -1 when none waits.
    qsizetype deletesWaiting = 0;
    qint64 settleInMs = -1;
    // Notes kept though their files vanished, until the user chooses (resolveHeld).
    qsizetype heldDeletes = 0;
    std::vector<KeptBoth> keptBoth;
    // Files left out, "why: name", each reported once.
    QStringList skipped;
    std::vector<Error> errors;
    qsizetype filesWritten = 0;
    qsizetype filesRemoved = 0;
    qsizetype notesTaken = 0; // notes made or changed from the folder
    qsizetype notesDeleted = 0;
    // Names to look at again: the store changed under a decision, or a file was being written.
    QSet<QString> retry;
};

class Reconciler
{
public:
    // Each must outlive the reconciler.
    Reconciler(FolderFiles &folder, StoreReads &reads, StoreWrites &writes, FolderStates &states);

    // The records into memory; before the first sync.
    Result<> load();
    // The folder listed on a thread of its own for the next full sync (at a start, while the
    // records load). Only while the folder is watched: what lands after the listing is told.
    void listAhead();
    // Every note and every file, the check for vanished files made afresh. progress(files written
    // so far) is called now and then.
    SyncReport syncAll(const std::function<void(qsizetype)> &progress = {});
    // Only the files named and the notes with those keys. Files that vanished within the last
    // RecentDeletesMs count together: a folder emptied a batch at a time is still refused.
    SyncReport syncSome(const QSet<QString> &names, const QSet<QString> &keys);
    // After a refused delete, the user's way out: the notes whose files vanished written back to
    // the folder, or deleted (to the trash).
    SyncReport resolveHeld(bool writeBack);

    // Milliseconds of a steady clock; tests set their own.
    void setTimer(std::function<qint64()> nowMs) { m_nowMs = std::move(nowMs); }
    // How long a burst of vanishing files must have been quiet before it is judged; 0 judges
    // what each sync sees at once.
    void setQuietMs(qint64 ms) { m_quietMs = ms; }

    bool hasRecords() const { return !m_records.empty(); }
    // The names of recorded notes whose keys storeKeys lacks: notes deleted from the store.
    QSet<QString> namesWithoutNote(const QSet<QString> &storeKeys) const;
    // Asked now and then during a sync: true makes it stop soon, leaving the rest undone.
    void setCancel(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }

private:
    struct Item;
    // What is known of one name, its file read when the rule needs it. A "%%-" file's key line
    // is that of keyLineName (a conflict copy's is its original's), else of the item's name; it
    // gives the key when the item has none.
    bool readFile(Item &item, SyncReport &report, const QString *keyLineName = nullptr);
    void carryOut(Item &item, SyncReport &report, std::vector<FolderRecord> &put,
                  std::vector<QString> &dropped, bool durable);
    // Notes taken from files and notes deleted, in as few store transactions as will do.
    void storeAll(std::vector<Item *> &items, SyncReport &report, std::vector<FolderRecord> &put,
                  std::vector<QString> &dropped);
    void takeConflict(const QString &name, const QString &original, SyncReport &report,
                      std::vector<FolderRecord> &put);
    // The copy's text into the store unless the store holds it; false when not done.
    bool takeConflictText(Item &copy, const QString &original, SyncReport &report,
                          std::vector<FolderRecord> &put);
    // What a sync looks at: the names that may need a step, each with what its three sides
    // hold, and the conflict copies (copy's name, original's name).
    struct Snapshot
    {
        std::vector<Item> items;
        std::vector<std::pair<QString, QString>> conflicts;
        // In step, but "%%-" files without their key line: written again.
        std::vector<Item> rewrites;
    };
    // Every name; names whose file and note both still match their record are left out.
    // nullopt when nothing can be done (the reason in report).
    std::optional<Snapshot> gatherAll(SyncReport &report);
    Snapshot gatherSome(const QSet<QString> &names, const QSet<QString> &keys, SyncReport &report);
    Plan planOf(Snapshot &snapshot);
    // The plan's steps in order, then the conflict copies. bulk: records flushed in large
    // batches, the texts of many files read in one pass over the store.
    void carryOutPlan(Snapshot &snapshot, const Plan &plan, bool bulk, SyncReport &report,
                      const std::function<void(qsizetype)> &progress);
    void writeFiles(std::vector<Item *> &items, bool bulk, SyncReport &report,
                    std::vector<FolderRecord> &put, std::vector<QString> &dropped,
                    const std::function<void(qsizetype)> &progress);
    // The files of records under names their keys no longer have (no NFC, or too long to leave
    // room for a conflict copy's), under their keys' names now. Whether any was moved.
    bool renameOld(SyncReport &report);
    // Deletes from the folder taken within RecentDeletesMs.
    qsizetype recentDeletes();
    // The recent deletes undone: each note back from the trash, its file written again.
    void undoRecent(SyncReport &report, std::vector<FolderRecord> &put);
    bool writeFile(const QString &name, const QString &key, const QString &text, SyncReport &report,
                   std::vector<FolderRecord> &put, bool durable);
    void skip(const QString &why, const QString &name, SyncReport &report);
    // A failure: the name is looked at again later; each kind of failure is reported once a
    // sync. A folder that refused a write (read-only, full) is not written again this sync.
    void failed(const Error &e, const QString &name, SyncReport &report);
    void flush(std::vector<FolderRecord> &put, std::vector<QString> &dropped, SyncReport &report,
               bool synced);
    // The record of item's name (looked up once), and what it says.
    qint32 recordOf(Item &item) const;
    std::optional<Agreed> agreedOf(Item &item) const;
    // The key a name stands for: its own, or the one the records or the store wrote it for.
    std::optional<QString> keyOf(const QString &name) const;

    FolderFiles &m_folder;
    StoreReads &m_reads;
    StoreWrites &m_writes;
    FolderStates &m_states;
    RecordTable m_records;
    QSet<QString> m_skippedShown;
    // Names whose notes were kept though their files vanished: until a full sync finds the
    // folder whole again, no delete from it is taken.
    QSet<QString> m_held;
    struct Taken
    {
        QString key;
        qint64 atMs = 0;
    };
    std::vector<Taken> m_recentDeletes; // deletes from the folder, in the order taken
    // Names whose files vanished in a burst not yet over, and when the last one vanished.
    QSet<QString> m_burst;
    qint64 m_burstAt = 0;
    qint64 m_quietMs = BurstQuietMs;
    bool m_deletesChosen = false; // the user chose to delete what was held: no guard
    std::optional<Error::Refusal> m_folderRefused; // during one sync
    std::unordered_map<QString, qint64> m_conflictsTaken; // conflict copy's name: its stamp
    std::vector<QString> m_renamed; // names of records to be renamed (renameOld)
    // Names whose note took the folder's text lately, with the text it replaced: a conflict copy
    // of that text that comes after is this computer's own text moved.
    QHash<QString, Hash> m_replaced;
    std::function<qint64()> m_nowMs;
    std::function<bool()> m_cancelled = [] { return false; };
    // The listing listAhead() started.
    std::future<Result<FileListing>> m_listing;
};

} // namespace tavrin::notesFolder

Q_DECLARE_METATYPE(tavrin::notesFolder::SyncReport)
