// Memory of a benchmark, measured as the largest number of bytes held by
// C++ allocations (operator new) at once: the bench binary replaces the
// global operator new and delete with counting ones.
//
//     tw::AllocationPeak peak;           // starts at what is held now
//     work();
//     state.counters["peak_bytes"] = peak.bytes();
#pragma once

#include <cstddef>

namespace tw {

class AllocationPeak {
public:
    AllocationPeak();
    // The most held at once since construction, above what was held then.
    std::size_t bytes() const;

private:
    std::size_t baseline_;
};

}  // namespace tw
