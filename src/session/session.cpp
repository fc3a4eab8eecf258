#include "session.h"

#include "editing/dialogs.h"

namespace tavrin {

Session::Session(std::unique_ptr<NoteStore> store, const SessionPorts &ports)
    : m_store(std::move(store))
    , m_dialogs(ports.dialogs)
    , m_editing(*m_store, ports.editor, ports.caption, ports.dialogs, ports.clock)
    , m_list(*m_store, m_editing, ports.editor, m_model, ports.selection, ports.dialogs)
{
    m_editing.attach(m_list);
}

Session::~Session() = default;

Result<std::unique_ptr<Session>> Session::open(const QString &storePath, const SessionPorts &ports,
                                               const NoteStore::OpenOptions &options)
{
    Result<std::unique_ptr<NoteStore>> store = NoteStore::OpenStore(storePath, options);
    if (!store)
        return store.error();
    std::unique_ptr<Session> session(new Session(std::move(*store), ports));
    if (const Result<> filled = session->m_list.Refresh(); !filled)
        return filled.error().as(Error::Kind::StoreListUnreadable);
    return session;
}

void Session::reportDamage()
{
    if (const std::optional<Error> damage = m_store->damageCheck().damage())
        m_dialogs.report(*damage);
}

modData::SyncReport Session::syncFromFolder(const QString &folder)
{
    return modData::SyncDbClick(*m_store, folder);
}

Result<modData::SyncReport> Session::rebuildFromFolder(const QString &folder)
{
    return modData::RebuildClick(*m_store, folder);
}

} // namespace tavrin
