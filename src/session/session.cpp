#include "session.h"

#include "editing/clock.h"
#include "editing/dialogs.h"
#include "notelist/listselection.h"
#include "textops/editor.h"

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
    DamageCheck &check = m_store->damageCheck();
    QObject::connect(&check, &DamageCheck::finished, &check, [this] {
        reportDamage();
        m_prune.start();
    });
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

modData::SyncReport Session::syncFromFolder(const QString &folder)
{
    return modData::SyncDbClick(*m_store, folder);
}

Result<modData::SyncReport> Session::rebuildFromFolder(const QString &folder)
{
    return modData::RebuildClick(*m_store, folder, m_clock.now());
}

} // namespace tavrin
