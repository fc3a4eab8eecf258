#pragma once
// The folder import of modData: one note per text file of the program folder, keyed by the file's
// name, holding the file's first five lines; and what the two import menu items do.

#include "moddata.h"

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
ImportRow ImportRowFor(const QString &joined);

enum class ImportResult { Imported, Skipped, Failed };

// Imports folder/name unless name already is a key. On Failed, reason says why and nothing was
// written.
ImportResult ImportTextFile(ModData &store, const QString &folder, const QString &name,
                            QString *reason);

struct ImportFailure
{
    QString name;
    QString reason;
};

struct SyncReport
{
    qsizetype imported = 0;
    qsizetype skipped = 0;
    std::vector<ImportFailure> failures;
};

// Imports the ordinary "*.txt" files of folder in the listing's order; a file that fails is left
// out and the others go on.
SyncReport SyncFromFolder(ModData &store, const QString &folder);

// "完成！", then the files that were not imported and why.
QString SyncMessage(const SyncReport &report);

// The menu items' work; each returns the message to show. Neither touches the note list.
QString SyncDbClick(ModData &store, const QString &programFolder);
// Deletes every row first; when that fails, says so and imports nothing.
QString RebuildClick(ModData &store, const QString &programFolder);

} // namespace tavrin::modData
