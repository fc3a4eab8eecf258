// Reading a find cache's changes file: any bytes either are refused or give exactly the rows
// that follow the header. The two stamps are taken from the input itself, so that the reader
// goes on past them.

#include "find/findcache.h"
#include "fuzzcheck.h"

#include <cstring>

using namespace tavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    GramIndex::Stamp base {}, now {};
    if (size >= 8 + 2 * sizeof base) {
        std::memcpy(&base, bytes + 8, sizeof base);
        std::memcpy(&now, bytes + 8 + sizeof base, sizeof now);
    }
    const std::optional<std::vector<qint64>> rows = FindCache::ReadChanges(bytes, size, base, now);
    if (!rows)
        return 0;
    const std::size_t header = 8 + 2 * sizeof base + 16;
    FUZZ_CHECK(size == header + rows->size() * 8);
    FUZZ_CHECK(rows->empty() || std::memcmp(rows->data(), bytes + header, rows->size() * 8) == 0);
    return 0;
}
