// The trash as its window reads it, and its own writes: a draft kept, an item put back or
// removed, old items pruned.

#include "keeping.h"
#include "notestore.h"

#include <QElapsedTimer>

namespace tavrin {

namespace {

// Title and text are read in place, only their start copied: substr() would turn each whole
// text into UTF-8 and back.
const char TrashListSql[] = "SELECT id, deleted_at, draft, f_filename, f_title, f_more "
                            "FROM tavrin_trash ORDER BY deleted_at DESC, id DESC";
// The comparison is strict: an item deleted exactly at the cutoff is not old yet. Both sides are
// milliseconds since the epoch.
const char AnyOldSql[] = "SELECT 1 FROM tavrin_trash WHERE deleted_at < ? LIMIT 1";
const char TrashTextSql[] = "SELECT f_more FROM tavrin_trash WHERE id = ?";
const char TrashItemSql[] = "SELECT draft, f_filename FROM tavrin_trash WHERE id = ?";
const char KeyTakenSql[] = "SELECT 1 FROM allfiles WHERE f_filename = ? LIMIT 1";
// The first parameter is the key the note gets, which may differ from the item's own f_filename;
// the second is the trash id. The text is copied inside the database, and an id with no row
// inserts nothing without an error, so restoreItem looks for the row first.
const char RestoreSql[]
    = "INSERT INTO allfiles (f_filename, f_title, f_more, f_istop, f_tag) "
      "SELECT ?, f_title, f_more, f_istop, f_tag FROM tavrin_trash WHERE id = ?";
// A NULL trash_id marks versions that belong to a note again. The key is set as well, since the
// note may come back under a new one.
const char VersionsBackSql[]
    = "UPDATE tavrin_versions SET trash_id = NULL, f_filename = ? WHERE trash_id = ?";
const char RemoveVersionsSql[] = "DELETE FROM tavrin_versions WHERE trash_id = ?";
const char RemoveItemSql[] = "DELETE FROM tavrin_trash WHERE id = ?";
// Versions of notes outside the trash have a NULL trash_id, so they stay.
const char EmptyVersionsSql[] = "DELETE FROM tavrin_versions WHERE trash_id IS NOT NULL";
// With a WHERE, so that the engine reports each row to the change feed instead of truncating.

const char EmptyTrashSql[] = "DELETE FROM tavrin_trash WHERE id IS NOT NULL";

// The versions kept with trash items first, then the items; id binds both statements' one
// parameter where they have one. A store with no trash yet has nothing to remove.
Result<> RemoveKept(const Connection &db, const char *versionsSql, const char *itemsSql,
                    std::optional<qint64> id)
{
    const Result<bool> exists = keeping::hasTable(db, keeping::TrashTable);
    if (!exists)
        return exists.error();
    if (!*exists)
        return {};
    Statement versions(db, versionsSql);
    // The statements that empty the whole trash have no parameter, so nothing is bound for them.
    if (id)
        versions.bindInteger(*id);
    if (Result<> r = versions.run(); !r)
        return r;
    Statement items(db, itemsSql);
    if (id)
        items.bindInteger(*id);
    return items.run();
}

} // namespace

// Newest deletion first, the higher id first among equal times. A store without the trash table
// gives an empty list, not an error.
Result<std::vector<TrashItem>> NoteStore::listTrash() const
{
    std::vector<TrashItem> items;
    const Result<bool> exists = keeping::hasTable(m_db, keeping::TrashTable);
    if (!exists)
        return exists.error().withPath(m_path);
    if (!*exists)
        return items;
    Statement q(m_db, TrashListSql);
    while (q.next())
        items.push_back({ q.integer(0), q.integer(1), q.integer(2) != 0, q.text(3),
                          q.view(4).left(keeping::Shown).toString(),
                          keeping::firstLine(q.view(5)) });
    // next() returns false both at the end and on a failure; without this check a list cut short
    // would pass for a whole one.
    if (q.failed())
        return statementError(q);
    return items;
}

Result<std::optional<QString>> NoteStore::trashText(qint64 id) const
{
    Result<std::optional<QString>> text
        = keeping::textById(m_db, keeping::TrashTable, TrashTextSql, id);
    if (!text)
        return text.error().withPath(m_path);
    return text;
}

// The draft is written inside keeping::aside, whose result carries a failure as an optional error;
// the transaction's job succeeds unless that is set.
Result<> NoteStore::KeepDraft(const QString &text, const QDateTime &now)
{
    return writeTransaction([&](const Connection &db) -> Result<> {
        const keeping::Aside kept = keeping::aside(
            db, [&] { return keeping::trashDraft(db, text, {}, now.toMSecsSinceEpoch()); });
        if (kept.failed)
            return *kept.failed;
        return {};
    });
}

// One item back as a note, inside the caller's transaction; its key.
Result<QString> NoteStore::restoreItem(const Connection &db, qint64 id, const QDateTime &now)
{
    bool draft = false;
    QString key;
    {
        // The block ends the reading statement's life before the same row is copied and deleted
        // below.
        Statement item(db, TrashItemSql);
        item.bindInteger(id);
        // No row without a failure means the item is gone. That has its own error kind, which the
        // restore of several items passes over.
        if (!item.next())
            return item.failed() ? item.error(Error::Kind::Statement)
                                 : Error(Error::Kind::TrashItemGone);
        draft = item.integer(0) != 0;
        key = item.text(1);
    }
    // A draft, or an item with an empty key, gets a fresh key without a lookup. Any other item
    // keeps its old key unless a note in allfiles holds it now.
    bool taken = draft || key.isEmpty();
    if (!taken) {
        Statement q(db, KeyTakenSql);
        q.bindText(key);
        taken = q.next();
        if (q.failed())
            return q.error(Error::Kind::Statement);
    }
    if (taken) {
        const Result<QString> fresh = newClockKey(now);
        if (!fresh)
            return fresh.error();
        key = *fresh;
    }
    // The order matters: this statement reads the trash row, so the row is deleted last. The
    // versions are moved in between; left behind, they would point to an item that no longer
    // exists, and emptying the trash would delete them.
    Statement restore(db, RestoreSql);
    restore.bindText(key).bindInteger(id);
    if (Result<> r = restore.run(); !r)
        return r.error();
    // The versions table is made with the trash, by the same step.
    Statement versions(db, VersionsBackSql);
    versions.bindText(key).bindInteger(id);
    if (Result<> r = versions.run(); !r)
        return r.error();
    Statement remove(db, RemoveItemSql);
    remove.bindInteger(id);
    if (Result<> r = remove.run(); !r)
        return r.error();
    return key;
}

Result<QString> NoteStore::RestoreFromTrash(qint64 id, const QDateTime &now)
{
    // The transaction's job returns only success or an error, so the key leaves it through this
    // variable, read once the transaction has succeeded.
    QString key;
    const Result<> done = writeTransaction([&](const Connection &db) -> Result<> {
        const Result<bool> exists = keeping::hasTable(db, keeping::TrashTable);
        if (!exists)
            return exists.error();
        if (!*exists)
            return Error(Error::Kind::TrashItemGone);
        const Result<QString> back = restoreItem(db, id, now);
        if (!back)
            return back.error();
        key = *back;
        return {};
    });
    if (!done)
        return done.error();
    return key;
}

// Returns how many ids, counted from the front, are dealt with, so a caller can go on with the
// rest: if time runs out after 4 of 10, the result is 4 and the ids from index 4 on remain.
Result<qsizetype> NoteStore::restoreFromTrash(std::span<const qint64> ids, const QDateTime &now,
                                              int maxMs)
{
    qsizetype handled = 0;
    QElapsedTimer clock;
    // Started before the transaction, so time spent getting into it counts towards maxMs too.
    clock.start();
    const Result<> done = writeTransaction([&](const Connection &db) -> Result<> {
        const Result<bool> exists = keeping::hasTable(db, keeping::TrashTable);
        if (!exists)
            return exists.error();
        if (!*exists) {
            // With no trash table none of the ids can exist, so all count as handled and a caller
            // that loops over the rest comes to an end.
            handled = qsizetype(ids.size());
            return {};
        }
        for (const qint64 id : ids) {
            // The first id is tried whatever the time, so even a maxMs of 0 makes progress. The
            // limit is looked at between items only; one item is not interrupted.
            if (handled > 0 && clock.elapsed() >= maxMs)
                break;
            const Result<QString> back = restoreItem(db, id, now);
            // An item already gone counts as handled. Any other error ends the whole call, and the
            // count so far is not returned.
            if (!back && back.error().kind != Error::Kind::TrashItemGone)
                return back.error();
            ++handled;
        }
        return {};
    });
    if (!done)
        return done.error();
    return handled;
}

Result<> NoteStore::RemoveFromTrash(qint64 id)
{
    // An id that is not in the trash deletes no rows and still succeeds, and spaceFreed() runs
    // then too.
    const Result<> done = writeTransaction(
        [&](const Connection &db) { return RemoveKept(db, RemoveVersionsSql, RemoveItemSql, id); });
    if (done)
        spaceFreed();
    return done;
}

Result<> NoteStore::EmptyTrash()
{
    const Result<> done = writeTransaction([&](const Connection &db) {
        return RemoveKept(db, EmptyVersionsSql, EmptyTrashSql, std::nullopt);
    });
    if (done)
        spaceFreed();
    return done;
}

// Returns the number of items removed, 0 when the trash has no table or nothing old enough. The
// limit goes on to keeping::pruneTrash.
Result<int> NoteStore::pruneTrash(const QDateTime &now, int limit)
{
    const qint64 cutoff = now.addDays(-TrashDays).toMSecsSinceEpoch();
    // Looked at first without the write lock: most starts find nothing to prune.
    {
        const Result<bool> exists = keeping::hasTable(m_db, keeping::TrashTable);
        if (!exists)
            return exists.error().withPath(m_path);
        if (!*exists)
            return 0;
        // This answer only decides whether to take the write lock. The trash may change before the
        // transaction starts, so the count returned comes from the pruning itself, not from here.
        Statement old(m_db, AnyOldSql);
        old.bindInteger(cutoff);
        const bool any = old.next();
        if (old.failed())
            return statementError(old);
        if (!any)
            return 0;
    }
    int removed = 0;
    const Result<> done = writeTransaction([&](const Connection &db) -> Result<> {
        const Result<int> n = keeping::pruneTrash(db, cutoff, limit);
        if (!n)
            return n.error();
        removed = *n;
        return {};
    });
    if (!done)
        return done.error();
    if (removed > 0)
        spaceFreed();
    return removed;
}

} // namespace tavrin
