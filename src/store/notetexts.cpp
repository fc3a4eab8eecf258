#include "notetexts.h"

namespace tavrin {

namespace {

constexpr int RowsPerRead = 5000;

const char ChunkSql[]
    = "SELECT f_filename, f_more FROM allfiles WHERE f_filename > ? ORDER BY f_filename LIMIT ?";
// Without an index on the key every chunk would scan the table: one read then.
const char AllSql[] = "SELECT f_filename, f_more FROM allfiles ORDER BY f_filename";
const char TextSql[] = "SELECT f_more FROM allfiles WHERE f_filename = ? ORDER BY rowid LIMIT 1";
const char TextWithoutRowidSql[] = "SELECT f_more FROM allfiles WHERE f_filename = ? LIMIT 1";
const char IndexedSql[]
    = "SELECT 1 FROM pragma_index_list('allfiles') AS l, pragma_index_info(l.name) AS i "
      "WHERE l.\"unique\" = 1 AND i.name = 'f_filename' "
      "AND (SELECT count(*) FROM pragma_index_info(l.name)) = 1";

const char KeyOfRowSql[] = "SELECT f_filename FROM allfiles WHERE rowid = ?";
const char KeysSql[] = "SELECT f_filename FROM allfiles";

} // namespace

Result<std::unique_ptr<NoteTexts>> NoteTexts::open(const StoreAddress &address)
{
    Result<ReadConnection> db
        = ReadConnection::open(address, Error::Kind::NotesFolderStoreUnreadable, 2000);
    if (!db)
        return db.error();
    bool indexed = false;
    {
        Statement q(*db, IndexedSql);
        indexed = q.next();
        // A store held by another program would otherwise pass for one without the index.
        if (q.failed())
            return q.error(Error::Kind::NotesFolderStoreUnreadable, address.path);
    }
    return std::unique_ptr<NoteTexts>(new NoteTexts(address.path, std::move(*db), indexed));
}

NoteTexts::NoteTexts(QString path, ReadConnection db, bool keysIndexed)
    : m_path(std::move(path))
    , m_db(std::move(db))
    , m_keysIndexed(keysIndexed)
{ }

NoteTexts::~NoteTexts() = default;

Result<> NoteTexts::forEach(const std::function<void(QStringView, QStringView)> &each) const
{
    if (!m_keysIndexed) {
        Statement q(m_db, AllSql);
        QString last;
        bool first = true;
        while (q.next()) {
            const QStringView key = q.view(0);
            if (!first && key == last)
                continue;
            first = false;
            last = key.toString();
            each(key, q.view(1));
        }
        return q.failed() ? Result<>(failure(q)) : Result<>();
    }
    // Every key but the empty one is greater than the empty text.
    if (const Result<std::optional<QString>> t = text(QString()); !t)
        return t.error();
    else if (*t)
        each(QStringView(), **t);
    Statement q(m_db, ChunkSql);
    QString after;
    for (;;) {
        const QString bound = after;
        q.reset();
        q.bindText(bound).bindInteger(RowsPerRead);
        int rows = 0;
        while (q.next()) {
            ++rows;
            const QStringView key = q.view(0);
            each(key, q.view(1));
            after = key.toString();
        }
        if (q.failed())
            return failure(q);
        if (rows < RowsPerRead)
            return {};
    }
}

Result<std::optional<QString>> NoteTexts::text(const QString &key) const
{
    Statement byRowid(m_db, TextSql);
    std::optional<Statement> plain;
    Statement *q = &byRowid;
    if (!byRowid.prepared()) {
        plain.emplace(m_db, TextWithoutRowidSql);
        q = &*plain;
    }
    q->bindText(key);
    if (q->next())
        return std::optional<QString>(q->text(0));
    if (q->failed())
        return failure(*q);
    return std::optional<QString>();
}

Result<std::optional<QString>> NoteTexts::keyOfRow(qint64 rowid) const
{
    Statement q(m_db, KeyOfRowSql);
    q.bindInteger(rowid);
    if (q.next())
        return std::optional<QString>(q.text(0));
    if (q.failed())
        return failure(q);
    return std::optional<QString>();
}

Result<> NoteTexts::forEachKey(const std::function<void(QStringView)> &each) const
{
    Statement q(m_db, KeysSql);
    while (q.next())
        each(q.view(0));
    return q.failed() ? Result<>(failure(q)) : Result<>();
}

} // namespace tavrin
