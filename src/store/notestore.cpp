#include "notestore.h"

#include "damagecheck.h"
#include "enginebackup.h"
#include "notekey.h"
#include "spacereturn.h"
#include "title.h"

namespace tavrin {

namespace {

const char ReadSql[] = "SELECT f_more FROM allfiles WHERE f_filename = ?";
const char ExistsSql[] = "SELECT 1 FROM allfiles WHERE f_filename = ? LIMIT 1";
const char UpdateSql[] = "UPDATE allfiles SET f_title = ?, f_more = ? WHERE f_filename = ?";

} // namespace

NoteStore::NoteStore(QString path)
    : m_path(std::move(path))
{ }

NoteStore::~NoteStore()
{
    m_spaceReturn.reset();
    m_damageCheck.reset();
    m_feed.reset();
    m_db = Connection();
    m_statements.reset();
    m_own = OwnedConnection();
}

Error NoteStore::statementError(const Statement &failed) const
{
    return failed.error(Error::Kind::Statement, m_path);
}

Error NoteStore::engineError(const Connection &db) const
{
    return db.error(Error::Kind::Statement, m_path);
}

std::optional<Error> NoteStore::writeRefusal() const
{
    return m_damageCheck ? m_damageCheck->damage() : std::nullopt;
}

void NoteStore::spaceFreed()
{
    if (!m_spaceReturn)
        m_spaceReturn = std::make_unique<SpaceReturn>(address(), m_busyTimeoutMs);
    m_spaceReturn->freed();
}

std::unique_ptr<OnlineBackup> NoteStore::backupInto(const Connection &target) const
{
    return std::make_unique<OnlineBackup>(target, m_db);
}

DamageCheck &NoteStore::damageCheck()
{
    if (!m_damageCheck)
        m_damageCheck = std::make_unique<DamageCheck>(address());
    return *m_damageCheck;
}

// Every statement run here writes.
Result<int> NoteStore::exec(const char *sql, std::initializer_list<QString> values) const
{
    if (std::optional<Error> refused = writeRefusal())
        return *refused;
    const DamageCheckPause pause(m_damageCheck.get());
    const SpaceReturnPause holdSpace(m_spaceReturn.get());
    Statement s(m_db, sql);
    for (const QString &v : values)
        s.bindText(v);
    // Counted even when it fails: a failed statement may still have written part of its work.
    ++m_writes;
    s.next();
    if (s.failed())
        return statementError(s);
    return m_db.changes();
}

Result<std::optional<QString>> NoteStore::readNoteText(const QString &key) const
{
    Statement s(m_db, ReadSql);
    s.bindText(key);
    if (s.next())
        return std::optional<QString>(s.text(0));
    if (s.failed())
        return statementError(s);
    return std::optional<QString>();
}

Result<bool> NoteStore::keyExists(const QString &key) const
{
    Statement s(m_db, ExistsSql);
    s.bindText(key);
    const bool exists = s.next();
    if (s.failed())
        return statementError(s);
    return exists;
}

Result<StoredNote> NoteStore::InsertNote(const QString &key, const QString &text)
{
    const QString title = storedTitle(text);
    if (const Result<> r = insertRow(key, title, text); !r)
        return r.error();
    return StoredNote { title, 1 };
}

Result<StoredNote> NoteStore::UpdateNote(const QString &key, const QString &text)
{
    const QString title = storedTitle(text);
    const Result<int> r = exec(UpdateSql, { title, text, key });
    if (!r)
        return r.error();
    return StoredNote { title, *r };
}

Result<QString> NoteStore::newClockKey(const QDateTime &now) const
{
    // Two notes first saved in the same second must not share a key: later updates and
    // deletes of one would hit both.
    QDateTime t = now;
    for (int tries = 0; tries < 100000; ++tries, t = t.addSecs(1)) {
        const QString candidate = NoteKey(t);
        const Result<bool> taken = keyExists(candidate);
        if (!taken)
            return taken.error();
        if (!*taken)
            return candidate;
    }
    return Error { Error::Kind::NoFreeKey, m_path, {} };
}

} // namespace tavrin
