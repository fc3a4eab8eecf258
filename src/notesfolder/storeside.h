#pragma once
// The store as the notes folder's sync reads and writes it. Reads come from a connection of the
// sync's own; each write is checked against the text the decision saw, so that a save made in
// between is never written over.

#include "store/error.h"
#include "threeway.h"

#include <QString>
#include <QStringView>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tavrin {
class Clock;
class NoteStore;
class NoteTexts;
} // namespace tavrin

namespace tavrin::notesFolder {

struct StoreChange
{
    enum class Kind {
        Put, // the note's text, made when there is no note
        Delete,
        Add, // a new note under the next free key after key
    };
    Kind kind = Kind::Put;
    QString key;
    QString text;
    // Put and Delete: the note's text hash as the decision saw it; nullopt when it saw none.
    std::optional<Hash> seen;
};

struct StoreOutcome
{
    bool done = false; // false: the note had changed since, and nothing was written
    QString key; // the key written (Add: the new note's)
};

// Of a batch: one outcome for each change carried out, in order; error says why the rest were
// not (what was carried out before it stays).
struct StoreBatch
{
    std::vector<StoreOutcome> outcomes;
    std::optional<Error> error;
};

// A batch's store transactions: at most so many changes, each for at most about so long, so that
// the store's thread (the window's) is never held up long.
inline constexpr qsizetype BatchRows = 2000;
inline constexpr int BatchMs = 25;

class StoreReads
{
public:
    virtual ~StoreReads() = default;
    virtual Result<> forEach(const std::function<void(QStringView key, QStringView text)> &each)
        = 0;
    virtual Result<std::optional<QString>> text(const QString &key) = 0;
};

class StoreWrites
{
public:
    virtual ~StoreWrites() = default;
    virtual Result<StoreOutcome> apply(const StoreChange &change) = 0;
    // Puts and deletes, each checked as apply() checks it, in few transactions.
    virtual StoreBatch applyAll(const std::vector<StoreChange> &changes) = 0;
    // The notes with these keys back from the trash (the newest item of each): the keys they
    // came back under. A key with no such item is passed over.
    virtual Result<std::vector<QString>> restore(const std::vector<QString> &keys) = 0;
};

// Reads through a read-only connection of its own.
class TextsReads final : public StoreReads
{
public:
    explicit TextsReads(NoteTexts &texts)
        : m_texts(texts)
    { }
    Result<> forEach(const std::function<void(QStringView, QStringView)> &each) override;
    Result<std::optional<QString>> text(const QString &key) override;

private:
    NoteTexts &m_texts;
};

// Writes through the store's own connection, on the thread that owns it. A delete goes through
// the store's normal delete.
class DirectWrites final : public StoreWrites
{
public:
    DirectWrites(NoteStore &store, const Clock &clock)
        : m_store(store)
        , m_clock(clock)
    { }
    Result<StoreOutcome> apply(const StoreChange &change) override;
    StoreBatch applyAll(const std::vector<StoreChange> &changes) override;
    Result<std::vector<QString>> restore(const std::vector<QString> &keys) override;
    // Puts and deletes from the first, in one transaction of at most BatchMs: the outcomes of
    // those carried out (at least one).
    Result<std::vector<StoreOutcome>> applySome(std::span<const StoreChange> changes);

private:
    Result<QString> nextFreeKey(const QString &after) const;

    NoteStore &m_store;
    const Clock &m_clock;
};

} // namespace tavrin::notesFolder
