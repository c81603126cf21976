/*
 * Builds once, and then reuses from a cache directory, a store of kLargeStoreEvents generated
 * events, and records insert rates measured as it grows. large_store returns the cached path when
 * both the store and its rates file exist. Otherwise it fills a ".building" file in large bulk
 * transactions and, at each mark in kProbeMarks, times chained inserts on a freshly opened
 * connection. It then renames the file into place and writes the rates. The chain head in
 * EventStore::head is handed between the bulk and probe connections so that the events form one
 * chain. large_store_probes reads the rates back, building the store first when needed.
 */
#include "large_store.hpp"

#include <fmt/format.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bench_store.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"

namespace tw::bench {

namespace {

// The bulk of the store goes in large transactions on a connection with a
// large page cache.
constexpr std::int64_t kBulkBatch = 100'000;
// A negative cache_size is in KiB, so 2097152 gives about 2 GiB of page cache; synchronous=OFF
// skips syncing to disk on commit.
constexpr std::string_view kBulkSettings = "PRAGMA cache_size=-2097152; PRAGMA synchronous=OFF;";
// A mark of 0 probes the empty store. Each probe inserts its own events after the mark, so the
// bulk loop for the next mark only fills the remainder.
constexpr std::array<std::int64_t, 4> kProbeMarks = {0, 1'000'000, 5'000'000, kLargeStoreEvents};

std::filesystem::path cache_dir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // XDG_CACHE_HOME when it is set and non-empty, else $HOME/.cache, else the system temporary
    // directory.
    const std::filesystem::path base = xdg && *xdg ? std::filesystem::path(xdg)
                                       : home && *home ? std::filesystem::path(home) / ".cache"
                                                       : std::filesystem::temp_directory_path();
    return base / "tarnwick-bench";
}

// Putting the version in the name means a new kLargeStoreVersion leads to a new build instead of
// reusing an old store.
std::filesystem::path store_path() { return cache_dir() / fmt::format("events-10m-v{}.db", kLargeStoreVersion); }

// This file is written only after the rename, so its presence marks a finished build.
std::filesystem::path rates_path() {
    std::filesystem::path p = store_path();
    p += ".rates";
    return p;
}

// Stores of other versions, and builds that never finished.
void remove_stale_files() {
    const std::string current = store_path().filename().string();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(cache_dir(), ec)) {
        const std::string name = entry.path().filename().string();
        // A prefix match keeps the current store, its rates file and its -wal and -shm files; the
        // current version's .building file also matches and is cleared separately.
        if (name.starts_with("events-10m-") && !name.starts_with(current)) {
            std::cerr << "removing " << entry.path() << std::endl;
            std::filesystem::remove(entry.path(), ec);
        }
    }
}

// The head is copied back only after commit, so the next batch chains onto the last committed
// event.
void insert_batch(EventStore& store, std::int64_t first, std::int64_t count) {
    sql::Transaction tx(store.conn);
    EventWriter writer{store.head, store.conn};
    for (std::int64_t n = first; n < first + count; ++n) {
        Event e = generated_event(static_cast<int>(n));
        insert_event(writer, e);
    }
    tx.commit();
    store.head = writer.head;
}

void write_probes(const std::vector<InsertProbe>& probes) {
    std::ofstream out(rates_path());
    for (const auto& p : probes)
        out << p.stored << ' ' << p.rate.per_second << ' ' << p.rate.per_cpu_second << ' ' << p.load_average << '\n';
    if (!out) throw std::runtime_error("cannot write " + rates_path().string());
}

// The processor time the calling thread has used.
double thread_cpu_seconds() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

double load_average() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    // Returns 0 when the file is missing or does not parse.
    return in ? load : 0;
}

InsertRate chained_insert_rate(EventStore& store, std::int64_t first, int batches) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    for (int b = 0; b < batches; ++b) insert_batch(store, first + std::int64_t{b} * kProbeBatch, kProbeBatch);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double cpu = thread_cpu_seconds() - cpu_start;
    const double events = static_cast<double>(batches) * kProbeBatch;
    // Only this thread's CPU time counts; the rate is 0 when none was measured, so there is no
    // division by zero.
    return InsertRate{events / took.count(), cpu > 0 ? events / cpu : 0};
}

std::filesystem::path large_store() {
    const auto path = store_path();
    // A store without its rates file is rebuilt from scratch.
    if (std::filesystem::exists(path) && std::filesystem::exists(rates_path())) return path;

    std::filesystem::create_directories(cache_dir());
    remove_stale_files();
    const auto building = cache_dir() / fmt::format("events-10m-v{}.db.building", kLargeStoreVersion);
    // Clears a build that was interrupted earlier, together with its WAL and shared-memory files.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(building.string() + suffix);
    std::cerr << "building the large benchmark store of " << kLargeStoreEvents << " events at " << path
              << " (about an hour and 15 GB; reused later)" << std::endl;

    std::vector<InsertProbe> probes;
    {
        EventStore store = open_event_store(building);
        std::int64_t n = 0;
        for (const std::int64_t mark : kProbeMarks) {
            store.conn.exec(kBulkSettings);
            while (n < mark) {
                // The last batch is clipped so that n lands exactly on the mark.
                const std::int64_t count = std::min(kBulkBatch, mark - n);
                insert_batch(store, n, count);
                // Progress is printed each time n crosses a multiple of one million.
                if ((n + count) / 1'000'000 > n / 1'000'000) std::cerr << "  " << n + count << " events" << std::endl;
                n += count;
            }
            // The probe writes on a connection opened as the agent opens it
            // (which would create the file anew if it had gone meanwhile).
            if (!std::filesystem::exists(building))
                throw std::runtime_error("the store being built at " + building.string() + " was removed");
            {
                EventStore agent = open_event_store(building);
                (void)chained_insert_rate(agent, n, kProbeWarmupBatches);
                // The warm-up events stay in the store but are not timed, so n moves past them.
                n += std::int64_t{kProbeWarmupBatches} * kProbeBatch;
                const double load = load_average();
                const InsertRate rate = chained_insert_rate(agent, n, kProbeBatches);
                probes.push_back(InsertProbe{n, rate, load});
                std::cerr << fmt::format("  insert rate with {} events stored: {:.0f} events/s, {:.0f} per second "
                                         "of processor time (load {:.1f})",
                                         n, rate.per_second, rate.per_cpu_second, load)
                          << std::endl;
                n += std::int64_t{kProbeBatches} * kProbeBatch;
                // Without this, the next bulk batch would chain from a head older than the probe's
                // events.
                store.head = agent.head;
            }
        }
        // A truncating checkpoint moves the WAL contents into the main file, so the renamed file
        // holds every event.
        store.conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(building.string() + suffix);
    std::filesystem::rename(building, path);
    write_probes(probes);
    return path;
}

std::vector<InsertProbe> large_store_probes() {
    (void)large_store();
    std::ifstream in(rates_path());
    std::vector<InsertProbe> probes;
    // Reads the four fields in the order write_probes wrote them and stops at the first line that
    // fails to parse.
    for (InsertProbe p; in >> p.stored >> p.rate.per_second >> p.rate.per_cpu_second >> p.load_average;)
        probes.push_back(p);
    return probes;
}

}  // namespace tw::bench
