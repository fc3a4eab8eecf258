// Putting a copy's notes back: the store's notes replaced by a copy's in one write transaction.

#include "backupcopy.h"
#include "notestore.h"

#include <QFileInfo>

namespace tavrin {

namespace {

const char AttachSql[] = "ATTACH DATABASE ? AS backup";
const char DetachSql[] = "DETACH DATABASE backup";
const char ClearSql[] = "DELETE FROM main.allfiles";
const char CopyNotesSql[]
    = "INSERT INTO main.allfiles (f_filename, f_title, f_more, f_istop, f_tag) "
      "SELECT f_filename, f_title, f_more, f_istop, f_tag FROM backup.allfiles";

} // namespace

Result<qint64> NoteStore::replaceNotesFrom(const QString &copyPath)
{
    using Kind = Error::Kind;
    // The copy is checked first, which also makes sure it is there: an attach would make it.
    const QFileInfo copy(copyPath);
    if (!copy.isFile() || copy.isSymLink())
        return Error(Kind::BackupRestore, m_path, copyPath + QStringLiteral(": not a copy"));
    const Result<qint64> notes = backups::checkCopy(copyPath);
    if (!notes)
        return notes.error().as(Kind::BackupRestore).withPath(m_path);
    if (std::optional<Error> refused = writeRefusal())
        return refused->as(Kind::BackupRestore);

    const QString attachedPath = copy.absoluteFilePath();
    {
        Statement attach(m_db, AttachSql);
        attach.bindText(attachedPath);
        if (const Result<> r = attach.run(); !r)
            return r.error().as(Kind::BackupRestore).withPath(m_path);
    }
    qint64 copied = 0;
    const Result<> done = writeTransaction([&](const Connection &db) -> Result<> {
        Statement clear(db, ClearSql);
        if (const Result<> r = clear.run(); !r)
            return r;
        Statement put(db, CopyNotesSql);
        if (const Result<> r = put.run(); !r)
            return r;
        copied = db.changes();
        return {};
    });
    {
        Statement detach(m_db, DetachSql);
        (void)detach.run();
    }
    if (!done)
        return done.error().as(Kind::BackupRestore);
    return copied;
}

} // namespace tavrin
