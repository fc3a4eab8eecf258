#pragma once
// The store's own tables beside allfiles that keep what a delete or a save would otherwise lose:
// tavrin_trash (deleted notes and dropped drafts) and tavrin_versions (the texts saves replaced).
// Every writing function here runs inside a write transaction the caller holds open; the tables
// are made by the first of them that needs them, in that same transaction.

#include "engine.h"
#include "error.h"

#include <QString>

#include <functional>
#include <optional>

namespace tavrin::keeping {

inline constexpr char TrashTable[] = "tavrin_trash";
inline constexpr char VersionsTable[] = "tavrin_versions";

// Whether the table is in the store; reads only.
Result<bool> hasTable(const Connection &db, const char *name);
// The text of one row of table by id through sql; nullopt when there is no such row or table.
Result<std::optional<QString>> textById(const Connection &db, const char *table, const char *sql,
                                        qint64 id);
// The line a text starts with, at most Shown characters of it: what a list row shows.
inline constexpr qsizetype Shown = 300;
QString firstLine(QStringView text);

// What running a keeping step beside the caller's own work gave.
struct Aside
{
    std::optional<Error> failed; // the step's writes were undone; the caller's stay
    bool transactionLost = false; // the engine ended the whole transaction: the caller must fail
};
// Runs work inside a savepoint of the open transaction, making the tables and running it again
// when it fails: a refused step never stops the delete or the save it stands beside.
Aside aside(const Connection &db, const std::function<Result<>()> &work);

// Keeps text as a version of key at nowMs, then thins that note's versions.
Result<> keepVersion(const Connection &db, const QString &key, const QString &text, qint64 nowMs);
// The same with the text the allfiles row holds now; key must be the row's.
Result<> keepRowVersion(const Connection &db, qint64 rowid, const QString &key, qint64 nowMs);
// Each keeping step reads what it wrote back before it returns: a copy that does not read back
// (another program's table of that name, a view, a trigger that undoes it) is a failure.
//
// Copies the allfiles row into the trash, exactly as it is, and gives it its note's versions.
// The new trash item's id; a row that is not there is a failure.
Result<qint64> trashRow(const Connection &db, qint64 rowid, qint64 nowMs);
// Every allfiles row, each with its versions.
Result<> trashAll(const Connection &db, qint64 nowMs);
// Text that was never stored (fromKey: the note it was a change of, empty for a new one).
Result<> trashDraft(const Connection &db, const QString &text, const QString &fromKey,
                    qint64 nowMs);
// Removes up to limit items deleted before cutoffMs, with their versions; how many went.
Result<int> pruneTrash(const Connection &db, qint64 cutoffMs, int limit);

} // namespace tavrin::keeping
