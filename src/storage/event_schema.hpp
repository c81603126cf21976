// The audit database's schema: one batch of CREATE ... IF NOT EXISTS
// statements run on every read-write open. It is a stored format: column
// order, types and constraints must stay as they are so that databases
// written by one build open in another.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tw {

// The schema version kept in the database's `user_version` pragma.
inline constexpr std::int64_t SCHEMA_VERSION = 1;

// events, its seven indexes, events_fts, events_ai, events_ad, sessions,
// its two indexes, blobs, fim_files, known_sources, state, then the
// case-insensitive indexes of the field searches.
extern const std::string_view kEventStoreSchema;

// The batch as it grew at SCHEMA_VERSION, each part in the order builds
// added it (kEventStoreSchema is all of them joined): the first made every
// table, each later one adds objects with IF NOT EXISTS, which the first
// read-write open of a later build makes in a store an earlier build wrote.
// A store holds the objects of the first one or more of them, exactly.
inline constexpr std::size_t kSchemaGenerations = 2;
extern const std::array<std::string_view, kSchemaGenerations> kSchemaAdditions;

}  // namespace tw
