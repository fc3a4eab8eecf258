#include "notestore.h"

#include "damagecheck.h"
#include "notekey.h"
#include "sqlitehandle.h"
#include "title.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace tavrin {

namespace {

const auto ReadSql = QStringLiteral("SELECT f_more FROM allfiles WHERE f_filename = ?");
const auto ExistsSql = QStringLiteral("SELECT 1 FROM allfiles WHERE f_filename = ? LIMIT 1");
const auto InsertSql = QStringLiteral(
    "INSERT INTO allfiles (f_filename, f_title, f_more, f_istop, f_tag) VALUES (?, ?, ?, 0, '')");
const auto UpdateSql
    = QStringLiteral("UPDATE allfiles SET f_title = ?, f_more = ? WHERE f_filename = ?");
const auto DeleteSql = QStringLiteral("DELETE FROM allfiles WHERE f_filename = ?");
const auto DeleteAllSql = QStringLiteral("DELETE FROM allfiles");

// Qt binds a null QString as SQL NULL; the store never holds one.
QString NonNull(const QString &s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

} // namespace

NoteStore::NoteStore(QString path, QString connection)
    : m_path(std::move(path))
    , m_connection(std::move(connection))
{ }

NoteStore::~NoteStore()
{
    m_damageCheck.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

Error NoteStore::statementError(const QString &engineText, Error::Refusal why) const
{
    return { Error::Kind::Statement, m_path, engineText, why };
}

Error NoteStore::statementError(const QSqlError &error) const
{
    return statementError(error.text(), refusalOf(error));
}

std::optional<Error> NoteStore::writeRefusal() const
{
    return m_damageCheck ? m_damageCheck->damage() : std::nullopt;
}

DamageCheck &NoteStore::damageCheck()
{
    if (!m_damageCheck)
        m_damageCheck = std::make_unique<DamageCheck>(m_path, m_vfs);
    return *m_damageCheck;
}

// Every statement run here writes.
Result<int> NoteStore::exec(const QString &sql, std::initializer_list<QString> values) const
{
    if (std::optional<Error> refused = writeRefusal())
        return *refused;
    const DamageCheckPause pause(m_damageCheck.get());
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.prepare(sql))
        return statementError(q.lastError());
    for (const QString &v : values)
        q.addBindValue(NonNull(v));
    // Counted even when it fails: a failed statement may still have written part of its work.
    ++m_writes;
    if (!q.exec())
        return statementError(q.lastError());
    return q.numRowsAffected();
}

Result<std::optional<QString>> NoteStore::readNoteText(const QString &key) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(ReadSql))
        return statementError(q.lastError());
    q.addBindValue(NonNull(key));
    if (!q.exec())
        return statementError(q.lastError());
    if (q.next())
        return std::optional<QString>(NonNull(q.value(0).toString()));
    if (q.lastError().isValid())
        return statementError(q.lastError());
    return std::optional<QString>();
}

Result<bool> NoteStore::keyExists(const QString &key) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(ExistsSql))
        return statementError(q.lastError());
    q.addBindValue(NonNull(key));
    if (!q.exec())
        return statementError(q.lastError());
    const bool exists = q.next();
    if (!exists && q.lastError().isValid())
        return statementError(q.lastError());
    return exists;
}

Result<StoredNote> NoteStore::InsertNote(const QString &key, const QString &text)
{
    const QString title = storedTitle(text);
    const Result<int> r = exec(InsertSql, { key, title, text });
    if (!r)
        return r.error();
    return StoredNote { title, *r };
}

Result<StoredNote> NoteStore::UpdateNote(const QString &key, const QString &text)
{
    const QString title = storedTitle(text);
    const Result<int> r = exec(UpdateSql, { title, text, key });
    if (!r)
        return r.error();
    return StoredNote { title, *r };
}

Result<> NoteStore::insertRow(const QString &key, const QString &title, const QString &text)
{
    if (const Result<int> r = exec(InsertSql, { key, title, text }); !r)
        return r.error();
    return {};
}

Result<> NoteStore::DeleteNote(const QString &key)
{
    if (const Result<int> r = exec(DeleteSql, { key }); !r)
        return r.error();
    return {};
}

Result<> NoteStore::deleteAll()
{
    if (const Result<int> r = exec(DeleteAllSql, {}); !r)
        return r.error();
    return {};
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
