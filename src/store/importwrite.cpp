// The import's writes: many new notes in one short transaction.

#include "notekey.h"
#include "notestore.h"
#include "title.h"

#include <QElapsedTimer>

namespace tavrin {

namespace {

// What one transaction writes stays well inside the engine's page cache (about 2 MB unless set):
// beyond it the cache spills into the file mid-transaction, which first syncs the journal, and
// a commit's sync grows with what it writes. Half that keeps the commit short enough to share the
// window's turn with the writes before it.
constexpr qsizetype MaxBytes = 256 * 1024;

const char TakenSql[] = "SELECT 1 FROM allfiles WHERE f_filename = ? LIMIT 1";
const char PutSql[]
    = "INSERT INTO allfiles (f_filename, f_title, f_more, f_istop, f_tag) VALUES (?, ?, ?, 0, '')";

} // namespace

Result<std::vector<QString>> NoteStore::insertRows(std::span<const NewRow> rows, int maxMs,
                                                   std::map<qint64, qint64> &runs)
{
    std::vector<QString> keys;
    QElapsedTimer clock;
    clock.start();
    // Past the end of the run of seconds that holds at, if one does.
    const auto pastRun = [&](qint64 at) {
        auto it = runs.upper_bound(at);
        if (it == runs.begin())
            return at;
        --it;
        return std::max(at, it->second);
    };
    const auto addToRuns = [&](qint64 at) {
        qint64 end = at + 1;
        if (const auto next = runs.find(end); next != runs.end()) {
            end = next->second;
            runs.erase(next);
        }
        const auto after = runs.upper_bound(at);
        if (after != runs.begin() && std::prev(after)->second == at)
            std::prev(after)->second = end;
        else
            runs.emplace(at, end);
    };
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
        qsizetype bytes = 0;
        for (const NewRow &row : rows) {
            if (!keys.empty() && (clock.elapsed() >= maxMs || bytes >= MaxBytes))
                break;
            QString key = row.key;
            if (key.isEmpty()) {
                // Many notes made in one second (a folder copied at once) take the seconds after
                // it: the seconds this import's notes hold are skipped a run at a time, or each
                // next note of such a second would look up every key before it.
                qint64 at = row.created.toSecsSinceEpoch();
                for (;; ++at) {
                    at = pastRun(at);
                    key = NoteKey(QDateTime::fromSecsSinceEpoch(at));
                    const Result<bool> t = isTaken(key);
                    if (!t)
                        return t.error();
                    if (!*t)
                        break;
                }
                addToRuns(at);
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
            bytes += 2 * (key.size() + title.size() + row.text.size());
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
