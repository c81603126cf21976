// The bytes the allocator holds for a block, for the benchmarks' count of
// what C++ allocations hold (bench/allocation_peak.cpp).
#pragma once

#include <cstddef>

namespace tw {

// The bytes the allocator holds for `block`, which malloc gave: at least
// what was asked for.
std::size_t allocated_size(void* block);

}  // namespace tw
