#include "session.h"

#include "editing/clock.h"
#include "editing/dialogs.h"
#include "notelist/listselection.h"
#include "statefolder.h"
#include "textops/editor.h"

#include <QTimer>

namespace tavrin {

Session::Session(std::unique_ptr<StoreClaim> lock, std::unique_ptr<NoteStore> store,
                 const SessionPorts &ports)
    : m_lock(std::move(lock))
    , m_store(std::move(store))
    , m_editor(ports.editor)
    , m_selection(ports.selection)
    , m_dialogs(ports.dialogs)
    , m_editing(*m_store, ports.editor, ports.caption, ports.dialogs, ports.clock)
    , m_list(*m_store, m_editing, ports.editor, m_model, ports.selection, ports.dialogs)
    , m_recovery(RecoveryFile::forStore(m_store->path()), m_editing, ports.editor)
    , m_find(*m_store, m_model, ports.selection, m_list, ports.dialogs)
    , m_clock(ports.clock)
    , m_prune(*m_store, ports.clock)
{
    m_editing.attach(m_list);
    m_editing.watch(&m_recovery);
    m_backups = std::make_unique<DailyBackup>(*m_store, backups::folderFor(m_store->path()));
    QObject::connect(m_backups.get(), &DailyBackup::finished, m_backups.get(),
                     [this](const BackupOutcome &outcome) {
                         // A copy by hand is the backup window's to tell.
                         if (outcome.error && outcome.why == BackupOutcome::Why::Daily)
                             tellBackupFailed(*outcome.error);
                     });
}

void Session::tellBackupFailed(const Error &error)
{
    // A page-for-page copy that is not whole says the store is not: the store's own check tells
    // that, and the copy's failure only when that check found nothing.
    if (error.kind == Error::Kind::BackupCheckFailed && !m_damageChecked) {
        m_untoldBackupCheck = error;
        checkStoreInBackground();
        return;
    }
    if (error.kind == Error::Kind::BackupCheckFailed && m_store->damageCheck().damage())
        return;
    // Each kind once a session: a full disk stops nothing else.
    const bool full = error.refusal == Error::Refusal::DiskFull;
    bool &told = full ? m_toldBackupFull : m_toldBackupFailed;
    if (!std::exchange(told, true))
        m_dialogs.report(error);
}

Session::~Session()
{
    m_editing.watch(nullptr);
}

Result<std::unique_ptr<Session>> Session::open(const QString &storePath, const SessionPorts &ports,
                                               const NoteStore::OpenOptions &options)
{
    Result<std::unique_ptr<Session>> session = openUnfilled(storePath, ports, options);
    if (!session)
        return session;
    if (const Result<> filled = (*session)->fillList(); !filled)
        return filled.error();
    return session;
}

Result<std::unique_ptr<Session>> Session::openUnfilled(const QString &storePath,
                                                       const SessionPorts &ports,
                                                       const NoteStore::OpenOptions &options)
{
    // Before the store is touched: a second copy writes nothing.
    Result<std::unique_ptr<StoreClaim>> lock = StoreClaim::take(storePath);
    if (!lock)
        return lock.error();
    Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(storePath, options);
    if (!store)
        return store.error();
    return std::unique_ptr<Session>(new Session(std::move(*lock), std::move(*store), ports));
}

Result<> Session::fillList()
{
    if (const Result<> filled = m_list.Refresh(); !filled)
        return filled.error().as(Error::Kind::StoreListUnreadable);
    return {};
}

bool Session::hasUnsavedCopy() const
{
    return m_recovery.file() && m_recovery.file()->exists();
}

void Session::checkStoreInBackground()
{
    if (std::exchange(m_damageCheckStarted, true))
        return;
    DamageCheck &check = m_store->damageCheck();
    QObject::connect(&check, &DamageCheck::finished, &check, [this] {
        reportDamage();
        m_damageChecked = true;
        if (std::optional<Error> copy = std::exchange(m_untoldBackupCheck, std::nullopt))
            tellBackupFailed(*copy);
        m_prune.start();
    });
    // Once a session: the check keeps trying by itself, and saving goes on.
    QObject::connect(&check, &DamageCheck::unchecked, &check,
                     [this](const Error &why) { m_dialogs.report(why); });
    check.start();
}

void Session::reportDamage()
{
    if (const std::optional<Error> damage = m_store->damageCheck().damage())
        m_dialogs.report(*damage);
}

bool Session::restoreUnsaved()
{
    if (!m_recovery.file())
        return false;
    const Result<std::optional<RecoveredText>> copy = m_recovery.file()->read();
    if (!copy) {
        // Kept, out of the way of the next copy: the user may still get the text out by hand.
        Error unreadable = copy.error();
        if (const Result<QString> aside = m_recovery.file()->setAside())
            unreadable.path = *aside;
        m_dialogs.report(unreadable);
        return false;
    }
    if (!*copy)
        return false;
    const RecoveredText &found = **copy;
    // Loading the note settles its stored text; the copy must stay until its text is back.
    m_editing.watch(nullptr);
    if (const int row = found.key.isEmpty() ? 0 : m_model.findKey(found.key); row > 0) {
        m_selection.selectRow(row);
        m_list.OnClick();
    }
    // A note whose row is gone, or that could not be read, comes back as a new one.
    if (m_editing.curFile() != found.key)
        m_editing.NewCommand();
    m_editor.setText(found.text);
    m_editing.watch(&m_recovery);
    m_recovery.changed();
    m_dialogs.tell(Dialogs::Notice::TextRecovered);
    return true;
}

bool Session::closeRequested()
{
    if (m_editing.SaveCurrentNote())
        return true;
    if (!m_dialogs.ask(Dialogs::Question::CloseUnsaved))
        return false;
    // Closing without the copy on disk would lose the text after all.
    if (const Result<> kept = m_recovery.flush(); !kept) {
        m_dialogs.report(kept.error());
        return false;
    }
    return true;
}

Result<> Session::endUnattended()
{
    const Result<> stored = m_editing.storeCurrentNote();
    if (!stored) {
        if (const Result<> kept = m_recovery.flush(); !kept)
            qWarning("the unsaved text is lost: %s", qPrintable(kept.error().detail));
    }
    return stored;
}

Result<QString> Session::restoreFromTrash(qint64 id)
{
    const Result<QString> key = m_store->RestoreFromTrash(id, m_clock.now());
    if (!key)
        return key.error().as(Error::Kind::TrashRestore);
    if (const Result<> r = m_list.Refresh(); !r) {
        m_dialogs.report(r.error().as(Error::Kind::ListRead));
        return key;
    }
    if (const int row = m_model.findKey(*key); row > 0) {
        m_selection.selectRow(row);
        m_list.OnClick();
    }
    return key;
}

void Session::startDailyBackup()
{
    m_backups->request(BackupOutcome::Why::Daily, m_clock.now());
}

Result<qint64> Session::restoreBackup(const QString &copyPath)
{
    if (const Result<> saved = m_editing.storeCurrentNote(); !saved)
        return saved.error().as(Error::Kind::BackupRestore);
    const Result<qint64> notes = m_store->replaceNotesFrom(copyPath);
    if (!notes)
        return notes;
    m_editing.NewCommand();
    if (const Result<> r = m_list.Refresh(); !r)
        m_dialogs.report(r.error().as(Error::Kind::ListRead));
    return notes;
}

Result<QString> Session::addNote(const QString &text, ListUpdate update)
{
    const Result<SavedNote> saved = m_store->SaveNote(NoteBase {}, text, m_clock.now());
    if (!saved)
        return saved.error().as(Error::Kind::NoteSave);
    const auto refresh = [this, key = saved->base.key, title = saved->title] {
        if (const Result<> r = m_list.RefreshAfterAdd(key, title); !r)
            m_dialogs.report(r.error());
    };
    if (update == ListUpdate::Now)
        refresh();
    else
        QTimer::singleShot(0, &m_model, refresh);
    return saved->base.key;
}

ImportJob *Session::startImport(ImportReader reader)
{
    return runImport(std::move(reader), false);
}

ImportJob *Session::startRebuild(const QString &folder)
{
    return runImport(modData::folderReader(folder), true);
}

ImportJob *Session::runImport(ImportReader reader, bool clearFirst)
{
    if ((m_import && !m_import->done()) || (m_putBack && !m_putBack->done()))
        return nullptr;
    // Its report has been taken by whoever listened to it.
    m_import = std::make_unique<ImportJob>(*m_store, std::move(reader));
    QObject::connect(m_import.get(), &ImportJob::finished, m_import.get(), [this] {
        if (const Result<> r = m_list.Refresh(); !r)
            m_dialogs.report(r.error().as(Error::Kind::ListRead));
    });
    if (clearFirst)
        m_import->clearFirst(m_clock.now());
    m_import->start();
    return m_import.get();
}

Session::Restored Session::restoreFromTrash(const std::vector<qint64> &ids)
{
    Restored out;
    const QDateTime now = m_clock.now();
    for (const qint64 id : ids) {
        const Result<QString> key = m_store->RestoreFromTrash(id, now);
        if (!key) {
            out.error = key.error().as(Error::Kind::TrashRestore);
            break;
        }
        out.keys.push_back(*key);
    }
    if (out.keys.empty())
        return out;
    if (const Result<> r = m_list.Refresh(); !r) {
        m_dialogs.report(r.error().as(Error::Kind::ListRead));
        return out;
    }
    if (const int row = m_model.findKey(out.keys.front()); row > 0) {
        m_selection.selectRow(row);
        m_list.OnClick();
    }
    return out;
}

bool Session::undoImport(const std::vector<ImportedNote> &imported, PutBack::Done done)
{
    return putBack(imported, {}, std::move(done));
}

bool Session::putBackRebuild(const ImportReport &report, PutBack::Done done)
{
    return putBack(report.imported, report.cleared, std::move(done));
}

bool Session::putBack(const std::vector<ImportedNote> &toTrash, std::vector<qint64> toRestore,
                      PutBack::Done done)
{
    if ((m_import && !m_import->done()) || (m_putBack && !m_putBack->done()))
        return false;
    m_putBack = std::make_unique<PutBack>(*m_store, toTrash, std::move(toRestore), m_clock.now());
    m_putBack->start([this, done = std::move(done)](const Result<> &outcome) {
        if (const Result<> r = m_list.Refresh(); !r)
            m_dialogs.report(r.error().as(Error::Kind::ListRead));
        if (done)
            done(outcome);
    });
    return true;
}

modData::SyncReport Session::syncFromFolder(const QString &folder)
{
    return modData::SyncDbClick(*m_store, folder);
}

Result<modData::SyncReport> Session::rebuildFromFolder(const QString &folder)
{
    return modData::RebuildClick(*m_store, folder, m_clock.now());
}

void Session::setNotesFolder(const QString &folder)
{
    if (folder == m_notesFolder && (m_folderSync || !m_folderWanted))
        return;
    m_folderSync.reset();
    m_notesFolder = folder;
    m_toldFolderMissing = false;
    m_toldDeletesRefused = false;
    m_toldFolderStoreRefused = false;
    m_lastFolderError.reset();
    if (m_folderWanted)
        startNotesFolder();
}

void Session::startNotesFolder()
{
    m_folderWanted = true;
    if (m_notesFolder.isEmpty() || m_folderSync)
        return;
    const Result<QString> state = stateFolder::ensure();
    if (!state) {
        // The start has already said this of the recovery copy: once is enough.
        const std::optional<Error> &said = m_recovery.unusable();
        if (!said || said->kind != state.error().kind || said->path != state.error().path)
            m_dialogs.report(state.error());
        return;
    }
    const QString records
        = *state + u'/' + stateFolder::storeTag(m_store->path()) + QStringLiteral(".folder");
    m_folderSync
        = std::make_unique<notesFolder::FolderSync>(*m_store, m_clock, m_notesFolder, records);
    QObject::connect(m_folderSync.get(), &notesFolder::FolderSync::synced, m_folderSync.get(),
                     [this](const notesFolder::SyncReport &report) { tellFolderSync(report); });
    QObject::connect(m_folderSync.get(), &notesFolder::FolderSync::storeWritten, m_folderSync.get(),
                     [this] {
                         if (const Result<> read = m_list.Refresh(); !read)
                             m_dialogs.report(read.error());
                         m_editing.followStore();
                     });
    m_folderSync->start();
}

void Session::tellFolderSync(const notesFolder::SyncReport &report)
{
    if (!m_untoldFolderSync) {
        m_untoldFolderSync = report;
    } else {
        notesFolder::SyncReport &untold = *m_untoldFolderSync;
        untold.folderMissing = report.folderMissing;
        untold.refusedDeletes = report.refusedDeletes;
        untold.keptBoth.insert(untold.keptBoth.end(), report.keptBoth.begin(),
                               report.keptBoth.end());
        untold.skipped += report.skipped;
        untold.errors.insert(untold.errors.end(), report.errors.begin(), report.errors.end());
    }
    if (m_tellingFolderSync)
        return;
    m_tellingFolderSync = true;
    while (m_untoldFolderSync) {
        const notesFolder::SyncReport next = std::move(*m_untoldFolderSync);
        m_untoldFolderSync.reset();
        tellFolderSyncNow(next);
    }
    m_tellingFolderSync = false;
}

void Session::tellFolderSyncNow(const notesFolder::SyncReport &report)
{
    using Kind = Error::Kind;
    if (report.folderMissing != m_toldFolderMissing) {
        m_toldFolderMissing = report.folderMissing;
        if (report.folderMissing)
            m_dialogs.report(Error(Kind::NotesFolderMissing, m_notesFolder));
    }
    if (report.folderMissing)
        return;
    if (report.refusedDeletes == 0) {
        m_toldDeletesRefused = false;
    } else if (!m_toldDeletesRefused) {
        m_toldDeletesRefused = true;
        const Error refused(
            Kind::NotesFolderMassDelete, m_notesFolder,
            QStringLiteral("%1 %2").arg(report.refusedDeletes).arg(report.restoredDeletes));
        // Written back unless a delete is chosen and then confirmed.
        const bool writeBack
            = m_dialogs.choose(refused) || !m_dialogs.ask(Dialogs::Question::DeleteVanishedNotes);
        if (m_folderSync)
            m_folderSync->resolveHeld(writeBack);
    }
    // Whose text went to the new note is said as it was: the folder's, or this computer's own.
    for (const bool ownMoved : { false, true }) {
        QStringList pairs;
        for (const notesFolder::KeptBoth &k : report.keptBoth) {
            if (k.ownMoved == ownMoved)
                pairs << QStringLiteral("%1 → %2").arg(k.key, k.newKey);
        }
        if (!pairs.isEmpty())
            m_dialogs.report(
                Error(ownMoved ? Kind::NotesFolderOwnTextMoved : Kind::NotesFolderKeptBoth,
                      m_notesFolder, pairs.join(u'\n')));
    }
    if (!report.skipped.isEmpty())
        m_dialogs.report(
            Error(Kind::NotesFolderSkipped, m_notesFolder, report.skipped.join(u'\n')));
    if (!report.errors.empty()) {
        const Error &e = report.errors.front();
        // A folder that stays read-only or full says so once, not for every file or change. A
        // store that another program holds now and then is said once a session: the sync waits
        // for it by itself, and the status line tells how it stands.
        const bool storeRefused = e.kind == Kind::NotesFolderStoreUnreadable;
        if ((!m_lastFolderError || m_lastFolderError->kind != e.kind
             || m_lastFolderError->refusal != e.refusal)
            && !(storeRefused && m_toldFolderStoreRefused)) {
            m_toldFolderStoreRefused = m_toldFolderStoreRefused || storeRefused;
            m_dialogs.report(e);
        }
        m_lastFolderError = e;
    } else {
        m_lastFolderError.reset();
    }
}

} // namespace tavrin
