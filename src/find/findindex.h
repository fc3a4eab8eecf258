#pragma once
// The find index: a GramIndex of the notes as they were when it was made (read from the store
// in short slices, or from a cache file), and the notes written since, held apart and searched
// one by one until the next full read. Answers come in the list's order (higher f_istop first,
// then newest key first).

#include "gramindex.h"
#include "store/error.h"

#include <QString>
#include <functional>
#include <memory>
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

    // Reads every note again, writing the index into out (a cache file, or memory) with stamp,
    // what the store looked like before the read. On failure (a FindRead error) the index keeps
    // what it had; so it does when stopped() turns true, which is asked between slices.
    Result<> load(NoteReader &reader,
                  std::unique_ptr<BlobWriter> out = std::make_unique<BlobWriter>(),
                  const GramIndex::Stamp &stamp = {}, const std::function<bool()> &stopped = {});
    // Takes an index made before (from the cache) as what the store holds.
    void adopt(std::unique_ptr<GramIndex> base);
    // Reads these notes again by rowid: changed ones are refolded, new ones put in their place in
    // the order, vanished ones dropped.
    Result<> refresh(NoteReader &reader, const std::vector<qint64> &rowids);

    // The notes whose folded text holds query (already folded), in list order: the first `limit`
    // in hits and how many there are in all; without places, each hit's `at` is left -1 rather
    // than looked for. Returns false, early, once cancelled() is true.
    bool search(std::u16string_view query, qsizetype limit, std::vector<FindHit> &hits,
                qsizetype &count, const std::function<bool()> &cancelled = {},
                bool places = true) const;

    bool loaded() const { return m_base != nullptr; }
    // Whether the base may still be trusted (see GramIndex::sound); once not, every search
    // answers nothing, and the index is to be read again.
    bool sound() const { return !m_base || m_base->sound(); }
    // Gives back the pages of the base's mapped file that searches paged in.
    void release() const
    {
        if (m_base)
            m_base->release();
    }
    // The base's file was renamed or removed by this program.
    void relinked()
    {
        if (m_base)
            m_base->relinked();
    }
    qsizetype size() const;
    // Units of folded text held, for the benchmarks.
    qsizetype textUnits() const;
    const GramIndex *base() const { return m_base.get(); }
    // Rows read again since the base was made, in the order first seen.
    const std::vector<qint64> &changedSinceBase() const { return m_changedRows; }
    // Notes held apart from the base; past a share of it, a full read is cheaper to search.
    qsizetype apart() const { return qsizetype(m_apart.size()); }

    // The text find folds for a note: its text, with its title first when the text does not
    // begin with it (a store written by other means). U+0000 keeps the two apart.
    static QString searchable(QStringView title, QStringView text);
    static constexpr char16_t Separator = u'\0';

    // A note's place in the list.
    struct Place
    {
        qint64 istop;
        QStringView key;
        qint64 rowid;
    };
    // Whether a sorts before b in the list of a store whose keys are kept as UTF-16LE (they
    // compare byte by byte there) or not.
    static bool Before(bool utf16le, const Place &a, const Place &b);

private:
    struct Apart
    {
        qint64 rowid;
        qint64 istop;
        QString key;
        std::u16string text;
    };
    // Whether a sorts before b in the list.
    bool before(const Place &a, const Place &b) const { return Before(m_utf16le, a, b); }
    void drop(qint64 rowid);

    std::unique_ptr<GramIndex> m_base;
    std::vector<std::uint64_t> m_dead; // base docs out of the answers: changed, gone or unlisted
    std::vector<Apart> m_apart; // in list order
    std::vector<qint64> m_changedRows;
    // The base's matches of the last search: a query that holds its query matches among them,
    // which is how typing goes. The base's texts never change, so they stay true.
    mutable std::u16string m_lastQuery;
    mutable std::vector<std::uint64_t> m_lastMatches;
    bool m_utf16le = true; // keys compare as the engine compares them, byte by byte
};

} // namespace tavrin
