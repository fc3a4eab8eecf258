// A note's own row: loading it by rowid, and the save that checks the row before writing over it
// and reads it back before committing. Straight through the engine, so that what is compared is
// exactly what the engine holds.

#include "damagecheck.h"
#include "keeping.h"
#include "notestore.h"
#include "spacereturn.h"
#include "title.h"

#include <QElapsedTimer>

namespace tavrin {

namespace {

const char RowSql[] = "SELECT f_filename, f_more FROM allfiles WHERE rowid = ?";
const char KeyRowsSql[] = "SELECT rowid, f_more FROM allfiles WHERE f_filename = ?";
const char ReadBackSql[] = "SELECT f_filename, f_title, f_more FROM allfiles WHERE rowid = ?";
const char UpdateRowSql[] = "UPDATE allfiles SET f_title = ?, f_more = ? WHERE rowid = ?";
// The one insert: the save's new notes and the folder import's rows.
const char InsertSql[]
    = "INSERT INTO allfiles (f_filename, f_title, f_more, f_istop, f_tag) VALUES (?, ?, ?, 0, '')";
const char DeleteRowSql[] = "DELETE FROM allfiles WHERE rowid = ?";
const char DeleteAllSql[] = "DELETE FROM allfiles";
const char RowsAfterSql[] = "SELECT rowid FROM allfiles WHERE rowid > ? ORDER BY rowid LIMIT 256";
const char RowCountSql[] = "SELECT count(*) FROM allfiles";

} // namespace

Result<std::optional<NoteBase>> NoteStore::readNote(const QString &key, qint64 rowid) const
{
    if (rowid > 0) {
        Statement row(m_db, RowSql);
        row.bindInteger(rowid);
        if (row.next() && row.view(0) == key)
            return std::optional<NoteBase>(NoteBase { key, rowid, row.text(1) });
        if (row.failed())
            return statementError(row);
    }
    // The row went away or was renumbered (a vacuum): the key's first row.
    Statement rows(m_db, KeyRowsSql);
    rows.bindText(key);
    if (rows.next())
        return std::optional<NoteBase>(NoteBase { key, rows.integer(0), rows.text(1) });
    if (rows.failed())
        return statementError(rows);
    return std::optional<NoteBase>();
}

namespace {

// The save's steps inside its transaction; the engine's text on failure.
class Saving
{
public:
    explicit Saving(const Connection &db)
        : m_db(db)
    { }

    // The row that still holds base's text: 0 when no row has the key any more, -1 when rows
    // have it but none holds what was loaded.
    Result<qint64> rowToOverwrite(const NoteBase &base)
    {
        if (base.rowid > 0) {
            Statement row(m_db, RowSql);
            row.bindInteger(base.rowid);
            if (row.next() && row.view(0) == base.key && row.view(1) == base.text)
                return base.rowid;
            if (row.failed())
                return fail(row);
        }
        Statement rows(m_db, KeyRowsSql);
        rows.bindText(base.key);
        bool any = false;
        while (rows.next()) {
            any = true;
            if (rows.view(1) == base.text)
                return rows.integer(0);
        }
        if (rows.failed())
            return fail(rows);
        return any ? -1 : 0;
    }

    Result<qint64> update(qint64 rowid, const QString &title, const QString &text)
    {
        Statement update(m_db, UpdateRowSql);
        update.bindText(title).bindText(text).bindInteger(rowid);
        update.next();
        if (update.failed())
            return fail(update);
        if (m_db.changes() != 1)
            return Error(Error::Kind::SaveNotVerified, {}, QStringLiteral("rowid"));
        return rowid;
    }

    Result<qint64> insert(const QString &key, const QString &title, const QString &text)
    {
        Statement insert(m_db, InsertSql);
        insert.bindText(key).bindText(title).bindText(text);
        insert.next();
        if (insert.failed())
            return fail(insert);
        return m_db.lastInsertRowid();
    }

    // The columns whose value read back differs from what was sent.
    Result<QStringList> differences(qint64 rowid, const QString &key, const QString &title,
                                    const QString &text)
    {
        Statement back(m_db, ReadBackSql);
        back.bindInteger(rowid);
        if (!back.next()) {
            if (back.failed())
                return fail(back);
            return QStringList { QStringLiteral("rowid") };
        }
        QStringList differ;
        if (back.view(0) != key)
            differ << QStringLiteral("f_filename");
        if (back.view(1) != title)
            differ << QStringLiteral("f_title");
        if (back.view(2) != text)
            differ << QStringLiteral("f_more");
        return differ;
    }

private:
    static Error fail(const Statement &s) { return s.error(Error::Kind::Statement); }

    const Connection &m_db;
};

} // namespace

Result<SavedNote> NoteStore::SaveNote(const NoteBase &base, const QString &text,
                                      const QDateTime &now)
{
    if (std::optional<Error> refused = writeRefusal())
        return *refused;
    const DamageCheckPause pause(m_damageCheck.get());
    const SpaceReturnPause holdSpace(m_spaceReturn.get());
    if (!m_db)
        return engineError(m_db);
    std::optional<Error> notKept;
    // Whether the text this save replaces is kept as a version: not on a second try after a
    // disk too full for it.
    bool keep = true;
    const auto inTransaction = [&]() -> Result<SavedNote> {
        Saving saving(m_db);
        SavedNote saved;
        saved.title = storedTitle(text);
        saved.base.key = base.key;
        qint64 target = 0;
        if (!base.key.isEmpty()) {
            const Result<qint64> row = saving.rowToOverwrite(base);
            if (!row)
                return row.error();
            target = *row;
            saved.asNewNote = target < 0;
        }
        // The text this save replaces, or that another writer replaced since it was loaded (the
        // row then keeps that writer's text, or is gone): kept as a version of its note.
        if (keep && !base.key.isEmpty() && !base.text.isEmpty() && base.text != text) {
            // A row that holds it gives it straight, without a bind of the text.
            const keeping::Aside kept = keeping::aside(m_db, [&] {
                const qint64 nowMs = now.toMSecsSinceEpoch();
                return target > 0 ? keeping::keepRowVersion(m_db, target, base.key, nowMs)
                                  : keeping::keepVersion(m_db, base.key, base.text, nowMs);
            });
            if (kept.transactionLost)
                return *kept.failed;
            notKept = kept.failed;
        }
        if (base.key.isEmpty() || saved.asNewNote) {
            const Result<QString> key = newClockKey(now);
            if (!key)
                return key.error();
            saved.base.key = *key;
        }
        const Result<qint64> rowid = target > 0 ? saving.update(target, saved.title, text)
                                                : saving.insert(saved.base.key, saved.title, text);
        if (!rowid)
            return rowid.error();
        const Result<QStringList> differ
            = saving.differences(*rowid, saved.base.key, saved.title, text);
        if (!differ)
            return differ.error();
        if (!differ->isEmpty())
            return Error(Error::Kind::SaveNotVerified, {}, differ->join(QStringLiteral(", ")));
        saved.base.rowid = *rowid;
        saved.base.text = text;
        return saved;
    };

    Result<SavedNote> saved = Error(Error::Kind::Statement);
    for (;;) {
        ++m_writes; // counted even if it fails: the list then reads every row
        // The write lock from the start: nobody writes between the check of the row and the
        // commit.
        if (!m_db.execute("BEGIN IMMEDIATE"))
            return engineError(m_db);
        saved = inTransaction();
        if (saved && !m_db.execute("COMMIT"))
            saved = engineError(m_db);
        if (saved)
            break;
        // Some failures end the transaction themselves.
        if (m_db.inTransaction())
            m_db.execute("ROLLBACK");
        Error e = saved.error();
        e.path = m_path;
        // A disk with room for the text but not for the version beside it (the replaced text
        // again, and its journal) still takes the save, which then says that it kept nothing.
        const bool versioned = !base.key.isEmpty() && !base.text.isEmpty() && base.text != text;
        if (!keep || !versioned || e.refusal != Error::Refusal::DiskFull)
            return e;
        keep = false;
        notKept = e;
    }
    if (notKept)
        keepFailed(*notKept);
    return saved;
}

Result<> NoteStore::insertRow(const QString &key, const QString &title, const QString &text)
{
    if (const Result<int> r = exec(InsertSql, { key, title, text }); !r)
        return r.error();
    return {};
}

Result<> NoteStore::writeTransaction(const std::function<Result<>(const Connection &)> &work)
{
    if (std::optional<Error> refused = writeRefusal())
        return *refused;
    const DamageCheckPause pause(m_damageCheck.get());
    const SpaceReturnPause holdSpace(m_spaceReturn.get());
    if (!m_db)
        return engineError(m_db);
    ++m_writes;
    if (!m_db.execute("BEGIN IMMEDIATE"))
        return engineError(m_db);
    Result<> done = work(m_db);
    if (done && !m_db.execute("COMMIT"))
        done = engineError(m_db);
    if (!done) {
        if (m_db.inTransaction())
            m_db.execute("ROLLBACK");
        return done.error().withPath(m_path);
    }
    return {};
}

void NoteStore::keepFailed(const Error &why)
{
    m_keepFailure = why.withPath(m_path);
}

std::optional<Error> NoteStore::takeKeepFailure()
{
    return std::exchange(m_keepFailure, std::nullopt);
}

namespace {

// What a delete does when the trash cannot keep the row.
enum class Unkept {
    Refuse, // nothing is deleted: the delete fails with TrashNotKept
    Delete, // the row goes anyway, and notKept says why
};

// Removes the row after keeping it (and the unsaved text beside it) in the trash.
Result<> trashAndDelete(const Connection &db, qint64 rowid, const QString &rowText,
                        const QString &key, const QString *unsaved, qint64 nowMs,
                        std::optional<Error> &notKept, Unkept unkept = Unkept::Delete)
{
    const keeping::Aside kept = keeping::aside(db, [&]() -> Result<> {
        if (const Result<qint64> id = keeping::trashRow(db, rowid, nowMs); !id)
            return id.error();
        if (unsaved && !unsaved->isEmpty() && *unsaved != rowText)
            return keeping::trashDraft(db, *unsaved, key, nowMs);
        return {};
    });
    if (kept.transactionLost)
        return *kept.failed;
    if (kept.failed && unkept == Unkept::Refuse)
        return kept.failed->as(Error::Kind::TrashNotKept);
    if (kept.failed)
        notKept = kept.failed;
    Statement remove(db, DeleteRowSql);
    remove.bindInteger(rowid);
    remove.next();
    if (remove.failed())
        return remove.error(Error::Kind::Statement);
    return {};
}

// Gives the row a new text, keeping the one it held as a version of its note.
Result<> replaceText(const Connection &db, qint64 rowid, const QString &key, const QString &old,
                     const QString &text, qint64 nowMs, std::optional<Error> &notKept)
{
    if (!old.isEmpty() && old != text) {
        // The row still holds the old text: the version is copied straight from it.
        const keeping::Aside kept
            = keeping::aside(db, [&] { return keeping::keepRowVersion(db, rowid, key, nowMs); });
        if (kept.transactionLost)
            return *kept.failed;
        if (kept.failed && !notKept)
            notKept = kept.failed;
    }
    const QString title = storedTitle(text);
    Statement update(db, UpdateRowSql);
    update.bindText(title).bindText(text).bindInteger(rowid);
    return update.run();
}

} // namespace

Result<> NoteStore::DeleteNoteRow(const QString &key, qint64 rowid, const QDateTime &now,
                                  const QString *unsaved, Keep keep)
{
    std::optional<Error> notKept;
    const Result<> done = writeTransaction([&](const Connection &db) -> Result<> {
        qint64 target = 0;
        QString text;
        if (rowid > 0) {
            Statement row(db, RowSql);
            row.bindInteger(rowid);
            if (row.next() && row.view(0) == key) {
                target = rowid;
                text = row.text(1);
            } else if (row.failed()) {
                return row.error(Error::Kind::Statement);
            }
        }
        if (target == 0) {
            Statement rows(db, KeyRowsSql);
            rows.bindText(key);
            if (!rows.next())
                return rows.failed() ? rows.error(Error::Kind::Statement) : Result<>();
            target = rows.integer(0);
            text = rows.text(1);
        }
        if (keep == Keep::ForGood) {
            Statement remove(db, DeleteRowSql);
            remove.bindInteger(target);
            return remove.run();
        }
        return trashAndDelete(db, target, text, key, unsaved, now.toMSecsSinceEpoch(), notKept,
                              Unkept::Refuse);
    });
    if (done && notKept)
        keepFailed(*notKept);
    return done;
}

Result<> NoteStore::DeleteNote(const QString &key, const QDateTime &now)
{
    std::optional<Error> notKept;
    const Result<> done = writeTransaction([&](const Connection &db) -> Result<> {
        std::vector<std::pair<qint64, QString>> rows;
        {
            Statement keyRows(db, KeyRowsSql);
            keyRows.bindText(key);
            while (keyRows.next())
                rows.emplace_back(keyRows.integer(0), keyRows.text(1));
            if (keyRows.failed())
                return keyRows.error(Error::Kind::Statement);
        }
        for (const auto &[rowid, text] : rows) {
            if (Result<> r
                = trashAndDelete(db, rowid, text, key, nullptr, now.toMSecsSinceEpoch(), notKept);
                !r)
                return r;
        }
        return {};
    });
    if (done && notKept)
        keepFailed(*notKept);
    return done;
}

Result<> NoteStore::deleteAll(const QDateTime &now)
{
    std::optional<Error> notKept;
    const Result<> done = writeTransaction([&](const Connection &db) -> Result<> {
        const keeping::Aside kept
            = keeping::aside(db, [&] { return keeping::trashAll(db, now.toMSecsSinceEpoch()); });
        if (kept.transactionLost)
            return *kept.failed;
        notKept = kept.failed;
        Statement all(db, DeleteAllSql);
        all.next();
        if (all.failed())
            return all.error(Error::Kind::Statement);
        return {};
    });
    if (done && notKept)
        keepFailed(*notKept);
    // Whatever the trash kept, what the old rows' pages held is free (the kept copies have their
    // own).
    if (done)
        spaceFreed();
    return done;
}

Result<NoteStore::TrashedSlice> NoteStore::trashSlice(qint64 after, const QDateTime &now, int maxMs)
{
    TrashedSlice slice;
    slice.lastRowid = after;
    std::optional<Error> notKept;
    QElapsedTimer clock;
    clock.start();
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const Result<> done = writeTransaction([&](const Connection &db) -> Result<> {
        std::vector<qint64> rowids;
        std::vector<qint64> ids;
        do {
            rowids.clear();
            {
                Statement rows(db, RowsAfterSql);
                rows.bindInteger(slice.lastRowid);
                while (rows.next())
                    rowids.push_back(rows.integer(0));
                if (rows.failed())
                    return rows.error(Error::Kind::Statement);
            }
            if (rowids.empty()) {
                slice.done = true;
                return {};
            }
            // A trash that cannot be kept does not stop the rebuild, as with deleteAll.
            ids.clear();
            if (!notKept) {
                const keeping::Aside kept = keeping::aside(db, [&]() -> Result<> {
                    ids.clear();
                    for (const qint64 rowid : rowids) {
                        const Result<qint64> id = keeping::trashRow(db, rowid, nowMs);
                        if (!id)
                            return id.error();
                        ids.push_back(*id);
                    }
                    return {};
                });
                if (kept.transactionLost)
                    return *kept.failed;
                if (kept.failed) {
                    notKept = kept.failed;
                    ids.clear();
                }
            }
            Statement remove(db, DeleteRowSql);
            for (const qint64 rowid : rowids) {
                remove.reset();
                remove.bindInteger(rowid);
                if (Result<> r = remove.run(); !r)
                    return r;
            }
            slice.trashIds.insert(slice.trashIds.end(), ids.begin(), ids.end());
            slice.rows += qsizetype(rowids.size());
            slice.lastRowid = rowids.back();
        } while (clock.elapsed() < maxMs);
        return {};
    });
    if (!done)
        return done.error();
    if (notKept)
        keepFailed(*notKept);
    if (slice.rows > 0)
        spaceFreed();
    return slice;
}

Result<qint64> NoteStore::rowCount() const
{
    Statement count(m_db, RowCountSql);
    if (!count.next())
        return statementError(count);
    return count.integer(0);
}

Result<StoredNote> NoteStore::ReplaceNoteText(const QString &key, const QString &text,
                                              const QDateTime &now)
{
    StoredNote stored { storedTitle(text), 0 };
    std::optional<Error> notKept;
    const Result<> done = writeTransaction([&](const Connection &db) -> Result<> {
        qint64 rowid = 0;
        QString old;
        {
            Statement rows(db, KeyRowsSql);
            rows.bindText(key);
            if (!rows.next())
                return rows.failed() ? rows.error(Error::Kind::Statement) : Result<>();
            rowid = rows.integer(0);
            old = rows.text(1);
        }
        if (Result<> r = replaceText(db, rowid, key, old, text, now.toMSecsSinceEpoch(), notKept);
            !r)
            return r;
        stored.rowsChanged = db.changes();
        return {};
    });
    if (!done)
        return done.error();
    if (notKept)
        keepFailed(*notKept);
    return stored;
}

Result<std::vector<bool>> NoteStore::writeChecked(
    std::span<const CheckedChange> changes,
    const std::function<bool(qsizetype, const std::optional<QString> &)> &unchanged,
    const QDateTime &now, int maxMs)
{
    std::vector<bool> written;
    written.reserve(changes.size());
    std::optional<Error> notKept;
    const qint64 nowMs = now.toMSecsSinceEpoch();
    QElapsedTimer spent;
    spent.start();
    const Result<> done = writeTransaction([&](const Connection &db) -> Result<> {
        Statement keyRows(db, KeyRowsSql);
        Statement insert(db, InsertSql);
        for (const CheckedChange &change : changes) {
            if (!written.empty() && spent.elapsed() >= maxMs)
                break;
            std::vector<std::pair<qint64, QString>> rows;
            keyRows.reset();
            keyRows.bindText(change.key);
            while (keyRows.next())
                rows.emplace_back(keyRows.integer(0), keyRows.text(1));
            if (keyRows.failed())
                return keyRows.error(Error::Kind::Statement);
            const std::optional<QString> seen
                = rows.empty() ? std::nullopt : std::optional<QString>(rows.front().second);
            if (!unchanged(qsizetype(written.size()), seen)) {
                written.push_back(false);
                continue;
            }
            if (change.remove) {
                for (const auto &[rowid, text] : rows) {
                    if (Result<> r
                        = trashAndDelete(db, rowid, text, change.key, nullptr, nowMs, notKept);
                        !r)
                        return r;
                }
            } else if (rows.empty()) {
                const QString title = storedTitle(change.text);
                insert.reset();
                insert.bindText(change.key).bindText(title).bindText(change.text);
                if (Result<> r = insert.run(); !r)
                    return r;
            } else if (Result<> r = replaceText(db, rows.front().first, change.key,
                                                rows.front().second, change.text, nowMs, notKept);
                       !r) {
                return r;
            }
            written.push_back(true);
        }
        return {};
    });
    if (!done)
        return done.error();
    if (notKept)
        keepFailed(*notKept);
    return written;
}

} // namespace tavrin
