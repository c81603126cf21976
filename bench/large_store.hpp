// The large benchmark store: ten million generated events (those of
// bench_store.hpp, one every 2.592 s from 2026-01-01), for the benchmarks
// of a store that has grown for a long time: insert rate, retention and
// verification at that size.
//
// Building it takes the better part of an hour and some 15 GB, so it is
// built once and kept outside the checkout, under
// ${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-bench/, its name carrying a
// version: bump kLargeStoreVersion when the events or the way they are
// written change, and the next run builds it anew (older versions are
// removed then).
//
// While it grows, the build measures the rate of chained inserts the way
// the pipeline writes them (batches of 500 events, one transaction each,
// on a connection with the agent's settings) when the store holds 0, 1, 5
// and 10 million events; each probe's events are part of the store. The
// figures are kept beside the store ("{store}.rates").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/event_store.hpp"

namespace tw::bench {

inline constexpr int kLargeStoreVersion = 1;
inline constexpr std::int64_t kLargeStoreEvents = 10'000'000;

// One measurement of the insert rate: per second of elapsed time, and per
// second of the writing thread's processor time (which a busy machine
// disturbs less).
struct InsertRate {
    double per_second = 0;
    double per_cpu_second = 0;
};

// One measurement of the insert rate while the store grew.
struct InsertProbe {
    std::int64_t stored = 0;  // events in the store when it began
    InsertRate rate;
    double load_average = 0;  // the machine's one-minute load then
};

// Rows of each probe: warm-up batches (not measured), then measured ones.
inline constexpr int kProbeBatch = 500;
inline constexpr int kProbeWarmupBatches = 10;
inline constexpr int kProbeBatches = 40;

// The path of the large store, built first when it is missing.
std::filesystem::path large_store();

// The probes recorded while the large store was built.
std::vector<InsertProbe> large_store_probes();

// Inserts `batches` batches of `kProbeBatch` generated events, numbers
// from `first` on, each batch one committed transaction, as the pipeline
// writes them; returns the events per second.
InsertRate chained_insert_rate(EventStore& store, std::int64_t first, int batches);

// The machine's one-minute load average (0 when it cannot be read).
double load_average();

}  // namespace tw::bench
