#pragma once
// A search without the index: every note read from the store, folded and matched as the index
// matches, by several threads, each with a read connection of its own over a share of the
// rowids. It answers the first searches of a session while the index is still being built.

#include "findindex.h"
#include "store/engine.h"

#include <functional>
#include <string>
#include <vector>

namespace tavrin {

// The notes whose folded text holds query (folded, not empty), in list order: the first limit
// in hits and how many there are in all. False, early, once cancelled() is true (asked between
// slices).
Result<bool> ScanStore(const StoreAddress &store, std::u16string_view query, qsizetype limit,
                       std::vector<FindHit> &hits, qsizetype &count,
                       const std::function<bool()> &cancelled = {});

} // namespace tavrin
