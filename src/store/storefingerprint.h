#pragma once
// A cheap mark of a store file's state that changes with every committed write, by any program:
// the file's identity (device, inode), size, change time to the nanosecond and the change counter
// in its header. The change time tells apart another store copied over the file, or made anew on
// a reused inode, with the same size and counter. Meant for caches kept between sessions, which
// the per-connection data_version cannot check.

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace tavrin {

using StoreFingerprint = std::array<std::uint64_t, 8>;

// None when the file cannot be read or is not a plain file, is in write-ahead-log mode (whose
// commits leave the header's counter alone) or has a journal waiting to be rolled back.
std::optional<StoreFingerprint> storeFingerprint(const QString &path);

} // namespace tavrin
