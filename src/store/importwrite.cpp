// The import's writes: many new notes in one short transaction.

#include "notekey.h"
#include "notestore.h"
#include "title.h"

#include <QElapsedTimer>

namespace tavrin {

namespace {

const char TakenSql[] = "SELECT 1 FROM allfiles WHERE f_filename = ? LIMIT 1";
const char PutSql[]
    = "INSERT INTO allfiles (f_filename, f_title, f_more, f_istop, f_tag) VALUES (?, ?, ?, 0, '')";

} // namespace

Result<std::vector<QString>> NoteStore::insertRows(std::span<const NewRow> rows, int maxMs,
                                                   std::map<qint64, qint64> &nextFree)
{
    std::vector<QString> keys;
    QElapsedTimer clock;
    clock.start();
    const Result<> done = writeTransaction([&](const Connection &db) -> Result<> {
        Statement taken(db, TakenSql);
        Statement put(db, PutSql);
        const auto isTaken = [&](const QString &key) -> Result<bool> {
            taken.reset();
            taken.bindText(key);
            const bool row = taken.next();
            if (taken.failed())
                return taken.error(Error::Kind::Statement);
            return row;
        };
        for (const NewRow &row : rows) {
            if (!keys.empty() && clock.elapsed() >= maxMs)
                break;
            QString key = row.key;
            if (key.isEmpty()) {
                // A run of notes made in one second goes on from where the last one stopped.
                const qint64 wanted = row.created.toSecsSinceEpoch();
                qint64 at = std::max(wanted, nextFree.contains(wanted) ? nextFree[wanted] : wanted);
                for (;; ++at) {
                    key = NoteKey(QDateTime::fromSecsSinceEpoch(at));
                    const Result<bool> t = isTaken(key);
                    if (!t)
                        return t.error();
                    if (!*t)
                        break;
                }
                nextFree[wanted] = at + 1;
            } else {
                const Result<bool> t = isTaken(key);
                if (!t)
                    return t.error();
                if (*t) {
                    keys.push_back({});
                    continue;
                }
            }
            const QString title = row.title.isEmpty() ? storedTitle(row.text) : row.title;
            put.reset();
            put.bindText(key).bindText(title).bindText(row.text);
            if (const Result<> r = put.run(); !r)
                return r;
            keys.push_back(key);
        }
        return {};
    });
    if (!done)
        return done.error();
    return keys;
}

} // namespace tavrin
