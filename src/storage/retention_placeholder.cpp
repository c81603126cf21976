// Placeholder until the retention pass is merged: removes nothing.
#include "storage/retention.hpp"

namespace tw {

std::uint64_t prune_retention(EventStore&, std::uint32_t) { return 0; }

}  // namespace tw
