#pragma once
// The threads find works on beside its own: one pool for the whole program, so that a search
// starts none of its own.

#include <cstddef>
#include <functional>

namespace tavrin {

// Runs job(i) for every i below n, on this thread and up to threads - 1 of the pool's that are
// free (none are waited for). Only this thread asks cancelled(), between jobs; once it is true
// no job starts and false is returned.
bool ParallelFor(std::size_t n, std::size_t threads, const std::function<void(std::size_t)> &job,
                 const std::function<bool()> &cancelled = {});

} // namespace tavrin
