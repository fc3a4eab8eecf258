// Reading a find cache file: any bytes either are refused or open as an index whose every read
// stays within the bytes (the sanitizers watch); a search never reports a doc past the last, and
// while the index stays sound, what a query that the lists alone do not answer finds holds it.
//
// The checksums are not compared, so that the layout's own checks are what is tried; the first
// input byte picks the query.

#include "find/gramindex.h"
#include "fuzzcheck.h"

#include <string_view>

using namespace tavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Each with whether the lists alone answer it.
    static const std::pair<std::u16string_view, bool> Queries[]
        = { { u"的", true },  { u"会议", true },      { u"计划表", false },        { u"ab", true },
            { u"api", true }, { u"test api", false }, { u"今天的会议记录", false } };
    if (size < 1)
        return 0;
    const auto [query, exact] = Queries[data[0] % std::size(Queries)];
    std::vector<char> bytes(reinterpret_cast<const char *>(data) + 1,
                            reinterpret_cast<const char *>(data) + size);
    std::unique_ptr<GramIndex> index
        = GramIndex::Open(std::make_unique<IndexBlob>(std::move(bytes)), false);
    if (!index)
        return 0;
    const std::vector<std::uint64_t> skip(index->words(), 0);
    std::vector<std::uint64_t> matches;
    FUZZ_CHECK(index->search(query, skip, matches));
    FUZZ_CHECK(matches.size() == index->words());
    for (std::uint32_t d = 0; d < std::uint32_t(matches.size() * 64); ++d) {
        if (!(matches[d / 64] >> (d % 64) & 1))
            continue;
        FUZZ_CHECK(d < index->docs());
        (void)index->rowid(d);
        (void)index->key(d);
        const std::u16string_view text = index->text(d);
        if (!exact && index->sound())
            FUZZ_CHECK(text.find(query) != text.npos);
    }
    // A narrower query within the first's matches, as typing goes.
    std::vector<std::uint64_t> narrower;
    const std::u16string longer = std::u16string(query) + u'x';
    FUZZ_CHECK(index->search(longer, skip, narrower, {}, &matches));
    for (std::uint32_t r = 0; r < index->ranked(); ++r)
        FUZZ_CHECK(index->docAt(r) < index->docs());
    for (std::uint32_t d = 0; d < index->docs(); ++d)
        (void)index->docOf(index->rowid(d));
    return 0;
}
