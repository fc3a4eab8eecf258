#include "storeside.h"

#include "editing/clock.h"
#include "notefile.h"
#include "store/notestore.h"
#include "store/notetexts.h"

namespace tavrin::notesFolder {

Result<> TextsReads::forEach(const std::function<void(QStringView, QStringView)> &each)
{
    return m_texts.forEach(each);
}

Result<std::optional<QString>> TextsReads::text(const QString &key)
{
    return m_texts.text(key);
}

Result<QString> DirectWrites::nextFreeKey(const QString &after) const
{
    // A clock key moves on from its own second, so the two notes stay side by side.
    const QDateTime keyTime = QDateTime::fromString(
        after.chopped(std::min<qsizetype>(4, after.size())), QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
    if (after.endsWith(QStringLiteral(".txt")) && keyTime.isValid())
        return m_store.newClockKey(keyTime.addSecs(1));
    return m_store.newClockKey(m_clock.now());
}

Result<StoreOutcome> DirectWrites::apply(const StoreChange &change)
{
    if (change.kind == StoreChange::Kind::Add) {
        const Result<QString> key = nextFreeKey(change.key);
        if (!key)
            return key.error();
        if (const Result<StoredNote> stored = m_store.InsertNote(*key, change.text); !stored)
            return stored.error();
        return StoreOutcome { true, *key };
    }
    const Result<std::optional<QString>> now = m_store.readNoteText(change.key);
    if (!now)
        return now.error();
    const std::optional<Hash> nowHash
        = *now ? std::optional<Hash>(textHash(**now)) : std::optional<Hash>();
    if (nowHash != change.seen)
        return StoreOutcome { false, change.key };
    if (change.kind == StoreChange::Kind::Delete) {
        if (*now) {
            if (const Result<> deleted = m_store.DeleteNote(change.key, m_clock.now()); !deleted)
                return deleted.error();
        }
        return StoreOutcome { true, change.key };
    }
    // The text a folder's change replaces stays as a version of the note.
    const Result<StoredNote> stored = *now
        ? m_store.ReplaceNoteText(change.key, change.text, m_clock.now())
        : m_store.InsertNote(change.key, change.text);
    if (!stored)
        return stored.error();
    return StoreOutcome { true, change.key };
}

Result<std::vector<StoreOutcome>> DirectWrites::applySome(std::span<const StoreChange> changes)
{
    std::vector<CheckedChange> checked;
    checked.reserve(changes.size());
    for (const StoreChange &c : changes) {
        Q_ASSERT(c.kind != StoreChange::Kind::Add);
        checked.push_back({ c.kind == StoreChange::Kind::Delete, c.key, c.text });
    }
    const Result<std::vector<bool>> written = m_store.writeChecked(
        checked,
        [&changes](qsizetype i, const std::optional<QString> &now) {
            return (now ? std::optional<Hash>(textHash(*now)) : std::optional<Hash>())
                == changes[size_t(i)].seen;
        },
        m_clock.now(), BatchMs);
    if (!written)
        return written.error();
    std::vector<StoreOutcome> out;
    out.reserve(written->size());
    for (size_t i = 0; i < written->size(); ++i)
        out.push_back({ bool((*written)[i]), changes[i].key });
    return out;
}

Result<std::vector<QString>> DirectWrites::restore(const std::vector<QString> &keys)
{
    const Result<std::vector<TrashItem>> trash = m_store.listTrash();
    if (!trash)
        return trash.error();
    QHash<QString, qint64> newest;
    for (const TrashItem &item : *trash) {
        if (!item.draft && !newest.contains(item.key))
            newest.insert(item.key, item.id);
    }
    std::vector<QString> back;
    for (const QString &key : keys) {
        const auto id = newest.constFind(key);
        if (id == newest.constEnd())
            continue;
        const Result<QString> restored = m_store.RestoreFromTrash(*id, m_clock.now());
        if (!restored)
            return restored.error();
        back.push_back(*restored);
    }
    return back;
}

StoreBatch DirectWrites::applyAll(const std::vector<StoreChange> &changes)
{
    StoreBatch batch;
    std::span<const StoreChange> rest(changes);
    while (!rest.empty()) {
        Result<std::vector<StoreOutcome>> some
            = applySome(rest.first(std::min<size_t>(rest.size(), BatchRows)));
        if (!some) {
            batch.error = some.error();
            break;
        }
        rest = rest.subspan(some->size());
        batch.outcomes.insert(batch.outcomes.end(), some->begin(), some->end());
    }
    return batch;
}

} // namespace tavrin::notesFolder
