#pragma once
// Every text the window shows the user about what happened, in one place so that its wording can
// be reviewed and translated together.

#include "editing/dialogs.h"
#include "editing/statusline.h"
#include "notesfolder/reconciler.h"
#include "store/folderimport.h"

#include <QString>

namespace tavrin::messages {

// A message box's words: what happened and what the user can do, naming the file, for the box
// itself; the engine's or the system's own text for its details, which the box shows on request.
struct Message
{
    QString text;
    QString details;
};

QString question(Dialogs::Question question);
QString notice(Dialogs::Notice notice);
// The status bar's passing line; why, the failure it speaks of.
QString status(StatusLine::Note note, const Error &why = noError());
// After a restore from the trash: how many items, and the new keys of those that could not take
// their own.
QString restored(qsizetype count, const QStringList &newKeys);
// What failed, naming the file or folder, why in our words and what to do next.
Message error(const Error &error);
// "完成！", then the files that were not imported, why and what to do.
Message importDone(const modData::SyncReport &report);
// An import from another program: how many notes came, every item left out with why, and the
// offer to undo it (a question when anything came).
Message importFromDone(const ImportReport &report);
// --import: the path named is not there; an item left out, as a line.
QString importMissing(const QString &path);
QString importSkipLine(const QString &name, const Error &why);
// The same after a rebuild (or where it stopped), saying that the earlier notes went to the
// trash and offering to put them back (a question when any went).
Message rebuildDone(const ImportReport &report);
// A backup's notes are the store's now; undoStamp names the copy made just before.
Message backupRestored(qint64 notes, const QString &undoStamp);

// The status bar's line on the notes folder: being turned on, written to, in step or not.
QString folderWriting(qsizetype filesWritten);
// After a sync: in step, away, or what kept it from being so.
QString folderSynced(const notesFolder::SyncReport &report, const QString &folder);

// What is wrong with a command line; `what` is the options or arguments it names, as written.
enum class CommandLineFault {
    UnknownOptions,
    MissingValue, // the last option lacks its value
    SurplusArguments,
    StoreWithoutFile, // "--store="
    ExclusiveOptions, // what: the options that cannot go together
    FindWithoutWords,
    NewWithoutText, // "--new="
};
// The fault and where to look for help, in lines for the terminal.
QString commandLineFault(CommandLineFault fault, const QString &what = {});
// What --help prints before its table of options.
QString helpIntro();
// The one line on stderr when there is no display to open the window on.
QString noDisplay();
// The same on Wayland without Qt's Wayland plugin, naming its package.
QString noWaylandPlugin();

// What a command without the window (--new, --list, --find, --cat) prints on stderr.
QString shellError(const Error &error);
// --new's text that the store (or the window that has it) refused to keep.
QString newNoteRefused(const Error &error);
QString noSuchKey(const QString &key);
QString stdinNotUtf8();

} // namespace tavrin::messages
