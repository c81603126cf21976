// The processor time of the processes this one has started and waited
// for, for the benchmarks that compare the system's work with a tool's.
#pragma once

#include <optional>

namespace tw {

// User plus system seconds of every child (and their children) waited for
// so far; none where the system does not count them.
std::optional<double> waited_children_cpu_seconds();

}  // namespace tw
