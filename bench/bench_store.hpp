// The benchmark store: one million generated events spread over 30 days,
// one every 2.592 s, shared by the benchmarks that need a store of
// realistic size.
//
// The store takes minutes to build (the trigram index dominates), so it is
// built once, in large transactions, and kept under the temporary
// directory keyed by a version; later runs reuse it. Bump kStoreVersion
// when the generated events change.
//
// Rare values: the user "CONTOSO\auditor" and the word "mimikatz" in the
// command line appear in every 10,000th event (100 each, spread evenly).
// Process events carry one of 4099 session ids "S260101-{:06x}". File
// changes name their contents before and after: consecutive ones of 1000
// versions of a configuration file (a few KB each), stored in the store
// as the file-integrity monitor stores them.
#pragma once

#include <filesystem>
#include <string>

#include "core/event.hpp"
#include "util/clock.hpp"

namespace tw::bench {

inline constexpr int kEvents = 1'000'000;
inline constexpr int kSessionIds = 4099;
inline constexpr int kStoredContents = 1000;

// The time of the n-th generated event (before its microsecond jitter).
UtcTime event_time(int n);
UtcTime first_event_time();
UtcTime last_event_time();

Event generated_event(int n);

// The k-th version of the configuration file that file changes name
// (0 <= k < kStoredContents).
std::string stored_content(int k);

// The path of the cached store of the first `events` generated events (one
// million unless told otherwise), built first when it is missing.
std::filesystem::path build_store(int events = kEvents);

}  // namespace tw::bench
