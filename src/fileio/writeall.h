#pragma once
// Writing a whole buffer to a file descriptor: write(2) may take only part of it, or be
// interrupted by a signal before it takes any.

#include <cstddef>
#include <sys/types.h>

namespace tavrin {

// False when a write fails (errno says why) or takes nothing.
bool WriteAll(int fd, const void *bytes, std::size_t n);
// The same at offset at, leaving the descriptor's own position alone.
bool WriteAllAt(int fd, const void *bytes, std::size_t n, off_t at);

} // namespace tavrin
