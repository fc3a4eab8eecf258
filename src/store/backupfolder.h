#pragma once
// The folder of a store's daily copies ($XDG_DATA_HOME/tavrin/backups/NAME-HASH), what is in it,
// and which copies the rotation keeps: 7 daily, 4 weekly and 12 monthly.

#include "error.h"

#include <QDate>
#include <QString>

#include <vector>

namespace tavrin::backups {

// One copy: YYYY-MM-DD.mdb is the day's own, YYYY-MM-DD-HHMMSS.mdb one made by hand or before a
// restore.
struct Copy
{
    QString path;
    QDate date;
    QString stamp; // the name without ".mdb": copies sort by it
    qint64 bytes = 0;
};

// NAME-HASH for the store's file: its name and a short hash of its full canonical path, so two
// stores of one name keep their copies apart.
QString folderName(const QString &storePath);
// $XDG_DATA_HOME/tavrin/backups/NAME-HASH (else ~/.local/share/...).
QString folderFor(const QString &storePath);
// The folder, made 0700 with its parents when missing; refused when it is a symbolic link or not
// the user's own (BackupFolderUnusable), since nothing is written through one.
Result<QString> ensureFolder(const QString &folder);

// The copies in folder, newest first; other files are left out.
std::vector<Copy> listCopies(const QString &folder);
// The stamp a copy of that kind gets for now.
QString dailyStamp(const QDate &day);
QString handStamp(const QDateTime &now);

// The copies that go when the rotation keeps, of copies (any order), the newest of each of the
// 7 newest days, 4 newest ISO weeks and 12 newest months that have copies. A kept day keeps
// every copy of that day, so a copy made before a restore outlives the day's own.
std::vector<Copy> toRemove(const std::vector<Copy> &copies);

} // namespace tavrin::backups
