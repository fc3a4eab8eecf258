// What the start-up tells the user about a store that still opens: that it can only be read, that
// a text column turns numbers-looking text into numbers, that keys are duplicated.

#include "notestore.h"
#include "sqlitehandle.h"

#include <QFileInfo>

#include <sqlite3.h>
#include <unistd.h>

namespace tavrin {

namespace {

// The columns the program writes text into.
const QStringList TextColumns { QStringLiteral("f_filename"), QStringLiteral("f_title"),
                                QStringLiteral("f_more") };

// More keys than this would not fit in a message anyway.
constexpr int MaxListedKeys = 1000;

// The engine's rule for a declared type: only TEXT (and BLOB, no conversion) keep text as text.
bool KeepsText(const QString &declared)
{
    const QString type = declared.toUpper();
    if (type.contains(u"INT"))
        return false;
    if (type.contains(u"CHAR") || type.contains(u"CLOB") || type.contains(u"TEXT"))
        return true;
    if (type.isEmpty() || type.contains(u"BLOB"))
        return true;
    return false; // REAL, FLOA, DOUB and anything else: numbers
}

bool Writable(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

QString Text(sqlite3_stmt *stmt, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)));
}

// Whether a unique index on f_filename alone keeps duplicates out.
bool UniqueKeyIndex(sqlite3 *db)
{
    SqliteStatement list(db, QStringLiteral("PRAGMA index_list(allfiles)"));
    QStringList unique;
    while (list.get() && sqlite3_step(list.get()) == SQLITE_ROW) {
        if (sqlite3_column_int(list.get(), 2) == 1 && sqlite3_column_int(list.get(), 4) == 0)
            unique << Text(list.get(), 1);
    }
    for (const QString &index : unique) {
        SqliteStatement info(db, QStringLiteral("SELECT name FROM pragma_index_info(?)"));
        const QByteArray name = index.toUtf8();
        if (!info.get())
            continue;
        sqlite3_bind_text(info.get(), 1, name.constData(), int(name.size()), SQLITE_STATIC);
        QStringList columns;
        while (sqlite3_step(info.get()) == SQLITE_ROW)
            columns << Text(info.get(), 0).toLower();
        if (columns == QStringList { QStringLiteral("f_filename") })
            return true;
    }
    return false;
}

} // namespace

std::vector<Error> NoteStore::collectWarnings()
{
    std::vector<Error> warnings;
    sqlite3 *db = sqliteHandle(m_connection);
    if (!db)
        return warnings;

    const QFileInfo file(m_path);
    // A folder we cannot write to keeps out the journal, and with it every write.
    if (sqlite3_db_readonly(db, "main") == 1 || !Writable(m_path) || !Writable(file.absolutePath()))
        warnings.push_back(Error(Error::Kind::StoreReadOnly, m_path));

    {
        SqliteStatement columns(db, QStringLiteral("PRAGMA table_info(allfiles)"));
        QStringList numeric;
        while (columns.get() && sqlite3_step(columns.get()) == SQLITE_ROW) {
            const QString name = Text(columns.get(), 1);
            const QString declared = Text(columns.get(), 2);
            if (TextColumns.contains(name.toLower()) && !KeepsText(declared))
                numeric << name + u' ' + declared;
        }
        if (!numeric.isEmpty())
            warnings.push_back(Error(Error::Kind::StoreColumnsNotText, m_path,
                                     numeric.join(QStringLiteral(", "))));
    }

    m_keysUnique = UniqueKeyIndex(db);
    if (!m_keysUnique) {
        SqliteStatement dups(db,
                             QStringLiteral("SELECT f_filename FROM allfiles GROUP BY f_filename "
                                            "HAVING count(*) > 1 ORDER BY f_filename LIMIT %1")
                                 .arg(MaxListedKeys));
        QStringList keys;
        while (dups.get() && sqlite3_step(dups.get()) == SQLITE_ROW)
            keys << QString::fromUtf16(
                static_cast<const char16_t *>(sqlite3_column_text16(dups.get(), 0)));
        if (!keys.isEmpty())
            warnings.push_back(Error(Error::Kind::StoreDuplicateKeys, m_path, keys.join(u'\n')));
    }
    return warnings;
}

} // namespace tavrin
