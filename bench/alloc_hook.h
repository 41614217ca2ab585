// Counts the heap allocations made by the calling thread, so that a
// benchmark can report how many one exchange costs.
#pragma once

#include <cstdint>

namespace tavix::bench {

// Allocations (malloc, calloc, realloc, aligned forms, and so every
// operator new) made by this thread so far.
std::uint64_t ThreadAllocations();

}  // namespace tavix::bench
