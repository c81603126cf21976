#include "support/child_cpu.hpp"

namespace tw {

// Windows keeps no total of the children's processor time.
std::optional<double> waited_children_cpu_seconds() { return std::nullopt; }

}  // namespace tw
