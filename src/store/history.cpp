// A note's versions as the history window reads them.

#include "keeping.h"
#include "notestore.h"

namespace tavrin {

namespace {

// The text read in place, only its start copied (substr() would convert all of it).
const char VersionsSql[] = "SELECT id, saved_at, f_more FROM tavrin_versions "
                           "WHERE trash_id IS NULL AND f_filename = ? "
                           "ORDER BY saved_at DESC, id DESC";
const char VersionTextSql[] = "SELECT f_more FROM tavrin_versions WHERE id = ?";

} // namespace

Result<std::vector<NoteVersion>> NoteStore::listVersions(const QString &key) const
{
    std::vector<NoteVersion> versions;
    const Result<bool> exists = keeping::hasTable(m_db, keeping::VersionsTable);
    if (!exists)
        return exists.error().withPath(m_path);
    if (!*exists)
        return versions;
    Statement q(m_db, VersionsSql);
    q.bindText(key);
    while (q.next())
        versions.push_back({ q.integer(0), q.integer(1), keeping::firstLine(q.view(2)) });
    if (q.failed())
        return statementError(q);
    return versions;
}

Result<std::optional<QString>> NoteStore::versionText(qint64 id) const
{
    Result<std::optional<QString>> text
        = keeping::textById(m_db, keeping::VersionsTable, VersionTextSql, id);
    if (!text)
        return text.error().withPath(m_path);
    return text;
}

} // namespace tavrin
