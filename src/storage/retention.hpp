// Retention pruning: removes the oldest events beyond the configured
// number of days (always a prefix of the chain, recording the hash of the
// last removed event as the chain anchor), the sessions that ended before
// the cutoff and the content blobs nothing refers to any more. The
// pipeline thread runs it hourly on its own connection.
#pragma once

#include <cstdint>

#include "storage/event_store.hpp"

namespace tw {

// The number of events removed. Logs its own outcome; a failed pass is
// rolled back and logged, never thrown.
std::uint64_t prune_retention(EventStore& store, std::uint32_t retention_days);

}  // namespace tw
