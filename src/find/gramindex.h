#pragma once
// The searchable part of the find index, made once and then only read: every note's folded text
// and, per segment of notes, which notes hold each unit, each pair of units and each triple of
// printable ASCII. A query of one or two units (or three of ASCII) is answered by its list alone;
// a longer one reads only the notes that hold all of its pairs and triples. It lives in an
// IndexBlob, so that a mapped cache file carries it between sessions.

#include "indexblob.h"

#include <QString>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace tavrin {

class GramIndex
{
public:
    // Notes per segment; a note's place in its segment fits in 16 bits.
    static constexpr std::uint32_t SegmentDocs = 32768;
    static constexpr std::uint32_t NoRank = 0xffffffffu;
    // What the cache compares with the store to know the index still holds what it does.
    using Stamp = std::array<std::uint64_t, 8>;

    // The list's rows in its order: rowid, f_istop and key, the keys in one run of units (a
    // million of them, each a string of its own, would cost twice their size), a byte a unit
    // while every key is ASCII, as clock keys are.
    struct Listed
    {
        std::vector<qint64> rowid, istop;
        std::vector<std::uint32_t> keyEnd;

        // Room for about rows rows, so that the lists never hold twice their size while they
        // grow; the keys' room is guessed from the first key's length.
        void expect(std::size_t rows)
        {
            rowid.reserve(rows);
            istop.reserve(rows);
            keyEnd.reserve(rows);
            m_expected = rows;
        }
        void add(qint64 id, qint64 top, QStringView key)
        {
            const auto *units = reinterpret_cast<const char16_t *>(key.utf16());
            const std::size_t n = std::size_t(key.size());
            if (m_narrow.empty() && m_wide.empty() && m_expected > 0)
                m_narrow.reserve(m_expected * (n + 1));
            if (!m_isWide && !std::all_of(units, units + n, [](char16_t c) { return c < 0x80; })) {
                m_wide.assign(m_narrow.begin(), m_narrow.end());
                std::string().swap(m_narrow);
                m_isWide = true;
            }
            if (m_isWide)
                m_wide.append(units, n);
            else
                m_narrow.append(units, units + n);
            rowid.push_back(id);
            istop.push_back(top);
            keyEnd.push_back(std::uint32_t(m_isWide ? m_wide.size() : m_narrow.size()));
        }
        std::size_t size() const { return rowid.size(); }
        std::uint32_t keyUnits(std::size_t i) const
        {
            return keyEnd[i] - (i == 0 ? 0 : keyEnd[i - 1]);
        }
        // The key of row i, in scratch when it must be widened.
        std::u16string_view key(std::size_t i, std::u16string &scratch) const
        {
            const std::uint32_t from = i == 0 ? 0 : keyEnd[i - 1];
            if (m_isWide)
                return std::u16string_view(m_wide).substr(from, keyEnd[i] - from);
            scratch.assign(m_narrow.begin() + from, m_narrow.begin() + keyEnd[i]);
            return scratch;
        }

    private:
        std::size_t m_expected = 0;
        bool m_isWide = false;
        std::string m_narrow;
        std::u16string m_wide;
    };

    // The index in blob, or null when blob is not a whole index of this version. Each segment is
    // checked (its layout and its checksums) before its first use; sums false skips the
    // checksums, so that a fuzzer reaches the layout's checks.
    static std::unique_ptr<GramIndex> Open(std::unique_ptr<IndexBlob> blob, bool sums = true);

    std::uint32_t docs() const { return m_docs; }
    // Docs that have a place in the list; the others are left out of every answer.
    std::uint32_t ranked() const { return m_ranked; }
    qint64 rowid(std::uint32_t doc) const { return m_rowids[doc]; }
    qint64 istop(std::uint32_t doc) const { return m_istop[doc]; }
    QStringView key(std::uint32_t doc) const;
    std::u16string_view text(std::uint32_t doc) const;
    std::uint32_t rank(std::uint32_t doc) const { return m_rank[doc]; }
    std::uint32_t docAt(std::uint32_t rank) const;
    // The doc of a rowid, or -1.
    qint64 docOf(qint64 rowid) const;
    bool utf16le() const { return m_utf16le; }
    const Stamp &stamp() const { return m_stamp; }
    bool mapped() const { return m_blob->mapped(); }
    std::uint64_t textUnits() const { return m_textUnits; }
    std::uint64_t bytes() const { return m_blob->size(); }

    // Whether every answer so far may be trusted: no part read was found damaged, and a file
    // under the index has not changed since it was mapped. Once false, the index is to be
    // dropped and what it answered thrown away.
    bool sound() const { return !m_damaged.load() && m_blob->sound(); }
    // Gives back the pages of a mapped index; a later search reads them again.
    void release() const { m_blob->release(); }
    // The file under the index was renamed or removed by this program (which changes its change
    // time): the times it has now are its own.
    void relinked() { m_blob->retime(); }

    // Sets in matches (one bit per doc, in 64-bit words) the docs whose text holds query, which
    // is folded and not empty, leaving out the docs set in skip (words() of them) and, when
    // within is given, the docs not set in it (the matches of a query that query holds). Returns
    // false, early, once cancelled() is true.
    bool search(std::u16string_view query, const std::vector<std::uint64_t> &skip,
                std::vector<std::uint64_t> &matches, const std::function<bool()> &cancelled = {},
                const std::vector<std::uint64_t> *within = nullptr) const;

    // Words of a doc bitmap.
    std::size_t words() const { return (std::size_t(m_docs) + 63) / 64; }

private:
    struct Segment
    {
        const char *base; // where its header is
        std::uint32_t docs;
        std::uint32_t grams;
        const std::uint32_t *textOff;
        const char16_t *text;
        const std::uint32_t *codes;
        const std::uint32_t *counts;
        const std::uint32_t *offs;
        const std::uint16_t *post;
        std::uint64_t textUnits;
        std::uint64_t postUnits;
    };
    // What of a segment has been checked.
    enum Checked : std::uint8_t { ListsChecked = 1, TextsChecked = 2 };
    GramIndex() = default;
    bool openTables(const char *base, std::uint64_t total);
    bool openSegment(const char *base, std::uint64_t total, std::uint64_t at, std::uint64_t docs);
    // Checks the segment's lists, or its texts, once; false, and the index damaged, when they
    // are not what the writer wrote.
    bool checkLists(std::size_t s) const;
    bool checkTexts(std::size_t s) const;
    // Gives back the pages of a segment's tables of grams, which its check read whole.
    void releaseLists(const Segment &seg) const;
    bool damaged() const
    {
        m_damaged = true;
        return false;
    }
    // The segment's docs that hold every gram of codes, without those in skip: how many.
    std::size_t narrowSegment(std::size_t s, const std::vector<std::uint32_t> &codes,
                              const std::vector<std::uint64_t> &skip,
                              std::vector<std::uint64_t> &matches) const;
    // Of those, the ones whose text holds query.
    void checkSegment(std::size_t s, std::u16string_view query,
                      std::vector<std::uint64_t> &matches) const;

    std::unique_ptr<IndexBlob> m_blob;
    std::uint32_t m_docs = 0;
    std::uint32_t m_ranked = 0;
    std::uint64_t m_textUnits = 0;
    bool m_utf16le = true;
    Stamp m_stamp {};
    const qint64 *m_rowids = nullptr;
    const qint64 *m_istop = nullptr;
    const std::uint32_t *m_keyOff = nullptr;
    const char16_t *m_keys = nullptr;
    const std::uint32_t *m_rank = nullptr;
    const std::uint32_t *m_order = nullptr;
    std::uint64_t m_keyUnits = 0;
    std::vector<Segment> m_segments;
    bool m_sums = true;
    mutable std::unique_ptr<std::atomic<std::uint8_t>[]> m_checked;
    mutable std::atomic<bool> m_damaged { false };

    friend class GramIndexWriter;
};

// Writes a GramIndex: the notes' folded texts in rowid order, then their places in the list.
class GramIndexWriter
{
public:
    explicit GramIndexWriter(std::unique_ptr<BlobWriter> out);
    ~GramIndexWriter();

    // rowids must ascend.
    void add(qint64 rowid, std::u16string_view folded);
    // Writes the segments of every doc added, letting go of what they held; finish does it when
    // not done before.
    void endTexts();
    std::size_t docs() const { return m_rowids.size(); }
    // listed: the list's rows in its order; rows not added are passed over, and docs not listed
    // get no place. Null when the bytes could not be written.
    std::unique_ptr<GramIndex> finish(GramIndex::Listed &&listed, bool utf16le,
                                      const GramIndex::Stamp &stamp);

    struct Grams
    {
        std::vector<std::uint32_t> codes, counts, offs;
        std::vector<std::uint16_t> post;
    };

private:
    // Segments whose lists are made while the next is read: each holds its texts and lists, so
    // one keeps the build's memory to about two segments' worth.
    static constexpr std::size_t InFlight = 1;
    struct Pending
    {
        struct Input
        {
            std::u16string text;
            std::vector<std::uint32_t> off;
        };
        std::unique_ptr<Input> input;
        std::future<Grams> grams;
    };
    void startSegment();
    // Writes the oldest pending segment and lets go of what it held.
    void writeFirst();
    void write(Pending p);

    std::unique_ptr<BlobWriter> m_out;
    std::vector<qint64> m_rowids;
    std::vector<std::uint64_t> m_segmentAt;
    std::u16string m_segText;
    std::vector<std::uint32_t> m_segOff { 0 };
    std::uint64_t m_textUnits = 0;
    std::deque<Pending> m_pending;
};

// Where q first occurs in s, or -1.
qsizetype FindUnits(const char16_t *s, qsizetype n, const char16_t *q, qsizetype m);

} // namespace tavrin
