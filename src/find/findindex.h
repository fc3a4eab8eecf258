#pragma once
// The find index: every note's folded title and text back to back in memory, in the list's order
// (higher f_istop first, then newest key first), read from the store in short slices and
// searched for a substring by several threads at once.

#include "store/error.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace tavrin {

class NoteReader;

struct FindHit
{
    qint64 rowid = 0;
    qsizetype at = 0; // where the match starts in the note's folded text
};

class FindIndex
{
public:
    // Rows read per statement while loading, so that a save waits for one slice at most.
    static constexpr int SliceRows = 2000;

    // Reads every note again. On failure (a FindRead error) the index keeps what it had.
    Result<> load(NoteReader &reader);
    // Reads these notes again by rowid: changed ones are refolded, new ones put in their place in
    // the order, vanished ones dropped.
    Result<> refresh(NoteReader &reader, const std::vector<qint64> &rowids);

    // The notes whose folded text holds query (already folded), in list order: the first `limit`
    // in hits and how many there are in all. Returns false, early, once cancelled() is true.
    bool search(std::u16string_view query, qsizetype limit, std::vector<FindHit> &hits,
                qsizetype &count, const std::function<bool()> &cancelled = {}) const;

    qsizetype size() const { return qsizetype(m_entries.size()); }
    // Units of folded text held, live and dead, for the benchmarks and the compaction.
    qsizetype textUnits() const { return qsizetype(m_text.size()); }

    // The text find folds for a note: its text, with its title first when the text does not
    // begin with it (a store written by other means). U+0000 keeps the two apart.
    static QString searchable(QStringView title, QStringView text);
    static constexpr char16_t Separator = u'\0';

private:
    struct Entry
    {
        qint64 rowid;
        qint64 istop;
        QString key;
        qsizetype offset; // into m_text
        qsizetype length;
    };

    // Whether a sorts before b in the list.
    bool before(const Entry &a, const Entry &b) const;
    void compactIfWasteful();

    std::vector<Entry> m_entries;
    std::u16string m_text;
    qsizetype m_dead = 0; // units of m_text no entry uses
    bool m_utf16le = true; // keys compare as the engine compares them, byte by byte
};

} // namespace tavrin
