// The audit database's schema: one batch of CREATE ... IF NOT EXISTS
// statements run on every read-write open. It is a stored format: column
// order, types and constraints must stay as they are so that databases
// written by one build open in another.
#pragma once

#include <cstdint>
#include <string_view>

namespace tw {

// The schema version kept in the database's `user_version` pragma.
inline constexpr std::int64_t SCHEMA_VERSION = 1;

// events, its seven indexes, events_fts, events_ai, events_ad, sessions,
// its two indexes, blobs, fim_files, known_sources, state.
extern const std::string_view kEventStoreSchema;

}  // namespace tw
