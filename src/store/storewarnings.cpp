// What the start-up tells the user about a store that still opens: that it can only be read, that
// a text column turns numbers-looking text into numbers, that keys are duplicated.

#include "notestore.h"

#include <QFileInfo>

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

const char IndexListSql[] = "PRAGMA index_list(allfiles)";
const char IndexColumnsSql[] = "SELECT name FROM pragma_index_info(?)";

// Whether a unique index on f_filename alone keeps duplicates out.
bool UniqueKeyIndex(const Connection &db)
{
    Statement list(db, IndexListSql);
    QStringList unique;
    while (list.next()) {
        // unique, and not partial
        if (list.integer(2) == 1 && list.integer(4) == 0)
            unique << list.text(1);
    }
    for (const QString &index : unique) {
        Statement info(db, IndexColumnsSql);
        info.bindText(index);
        QStringList columns;
        while (info.next())
            columns << info.text(0).toLower();
        if (columns == QStringList { QStringLiteral("f_filename") })
            return true;
    }
    return false;
}

const char ColumnsSql[] = "PRAGMA table_info(allfiles)";
const char DuplicateKeysSql[] = "SELECT f_filename FROM allfiles GROUP BY f_filename "
                                "HAVING count(*) > 1 ORDER BY f_filename LIMIT ?";

} // namespace

std::vector<Error> NoteStore::collectWarnings()
{
    std::vector<Error> warnings;
    if (!m_db)
        return warnings;

    const QFileInfo file(m_path);
    // A folder we cannot write to keeps out the journal, and with it every write.
    if (m_db.readOnly() || !Writable(m_path) || !Writable(file.absolutePath()))
        warnings.push_back(Error(Error::Kind::StoreReadOnly, m_path));

    {
        Statement columns(m_db, ColumnsSql);
        QStringList numeric;
        while (columns.next()) {
            const QString name = columns.text(1);
            const QString declared = columns.text(2);
            if (TextColumns.contains(name.toLower()) && !KeepsText(declared))
                numeric << name + u' ' + declared;
        }
        if (!numeric.isEmpty())
            warnings.push_back(Error(Error::Kind::StoreColumnsNotText, m_path,
                                     numeric.join(QStringLiteral(", "))));
    }

    m_keysUnique = UniqueKeyIndex(m_db);
    if (!m_keysUnique) {
        Statement dups(m_db, DuplicateKeysSql);
        dups.bindInteger(MaxListedKeys);
        QStringList keys;
        while (dups.next())
            keys << dups.text(0);
        if (!keys.isEmpty())
            warnings.push_back(Error(Error::Kind::StoreDuplicateKeys, m_path, keys.join(u'\n')));
    }
    return warnings;
}

} // namespace tavrin
