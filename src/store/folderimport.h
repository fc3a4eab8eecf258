#pragma once
// The folder import of modData: one note per text file of the program folder, keyed by the file's
// name, holding the file's first five lines; and what the two import menu items do.

#include "importjob.h"
#include "notestore.h"

#include <QString>
#include <vector>

namespace tavrin::modData {

inline constexpr qsizetype ImportLines = 5;
inline constexpr qsizetype MaxQuotedText = 250;

// Title and text of the row for a file's joined lines, as the store holds them (not quoted): the
// title rule on the quoted text, and the longest beginning whose quoted form has at most
// MaxQuotedText characters.
struct ImportRow
{
    QString title;
    QString text;
};
ImportRow importRowFor(const QString &joined);

enum class ImportResult { Imported, Skipped };

// Imports folder/name unless name already is a key. On failure nothing was written.
Result<ImportResult> ImportTextFile(NoteStore &store, const QString &folder, const QString &name);

struct ImportFailure
{
    QString name;
    Error error;
};

struct SyncReport
{
    qsizetype imported = 0;
    qsizetype skipped = 0;
    std::vector<ImportFailure> failures;
};

// Imports the ordinary "*.txt" files of folder in the listing's order; a file that fails is left
// out and the others go on.
SyncReport SyncFromFolder(NoteStore &store, const QString &folder);

// The same as a reader for an ImportJob, run off the store's thread: each file a note under its
// name (left out by the writes when a note has it), each failure an item skipped.
ImportReader folderReader(const QString &folder);
// An ImportJob's report in the folder import's terms.
SyncReport syncReportOf(const ImportReport &report);

// The menu items' work; the window tells the outcome. Neither touches the note list.
SyncReport SyncDbClick(NoteStore &store, const QString &programFolder);
// Deletes every row first (each kept in the trash as deleted at now); when that fails, imports
// nothing.
Result<SyncReport> RebuildClick(NoteStore &store, const QString &programFolder,
                                const QDateTime &now = QDateTime::currentDateTime());

} // namespace tavrin::modData
