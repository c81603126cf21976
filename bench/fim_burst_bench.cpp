// A burst of new files under a watched directory, recorded by the real
// agent (`tarnwick run` with its default hold and debounce): 50,000 small
// text files created (and each read back and hashed, the least any
// recorder must do) as fast as one thread can, in 50 directories that
// exist before the agent starts. Timed from the first file to the moment
// the last one's "file.created" event is committed, against the time the
// creating and hashing took. Target: at most 2 times.
//
// Counters: create_s (creating and hashing), recorded_s (until every event
// is stored) and their ratio.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "bench_dir.hpp"
#include "core/sha256.hpp"
#include "running_binary.hpp"
#include "storage/event_store.hpp"
#include "test_support.hpp"

namespace {

using namespace tw;
using namespace std::chrono;

constexpr int kDirectories = 50;
constexpr int kFilesPerDirectory = 1000;
constexpr int kFiles = kDirectories * kFilesPerDirectory;

std::int64_t created_events(const std::filesystem::path& db) {
    if (!std::filesystem::exists(db)) return 0;
    try {
        EventStore store = open_event_store_read_only(db);
        return store.conn.query_one<std::int64_t>("SELECT count(*) FROM events WHERE action = 'file.created'")
            .value_or(0);
    } catch (const std::exception&) {
        return 0;  // busy for a moment: asked again
    }
}

void BM_FileBurst(benchmark::State& state) {
    double create_total = 0, recorded_total = 0;
    for (auto _ : state) {
        BenchDir dir;
        const auto root = dir.db().parent_path();
        const auto watched = root / "watched";
        const auto data = root / "data";
        for (int d = 0; d < kDirectories; ++d) std::filesystem::create_directories(watched / fmt::format("d{}", d));
        const auto config = root / "tarnwick.toml";
        write_file(config, "[storage]\nbase_dir = " + toml_path(data) + "\n[security.fim]\npaths = [" +
                               toml_path(watched) + "]\n");
        RunningBinary agent({"--config", config.string(), "run"});
        if (!agent.wait_for_err("file integrity baseline recorded", seconds(60))) {
            state.SkipWithError("the agent did not start watching");
            break;
        }

        const auto started = steady_clock::now();
        for (int n = 0; n < kFiles; ++n) {
            const auto path = watched / fmt::format("d{}", n % kDirectories) / fmt::format("setting-{}.conf", n);
            const std::string content = fmt::format("# generated\nname = value{}\nport = {}\n", n, 1000 + n % 5000);
            std::ofstream(path, std::ios::binary) << content;
            std::ifstream in(path, std::ios::binary);
            const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            benchmark::DoNotOptimize(sha256_hex(back));
        }
        const double create_s = duration<double>(steady_clock::now() - started).count();

        const auto db = data / std::string(kDatabaseFileName);
        const auto deadline = steady_clock::now() + minutes(10);
        while (created_events(db) < kFiles && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(100));
        const double recorded_s = duration<double>(steady_clock::now() - started).count();
        const bool complete = created_events(db) >= kFiles;
        agent.interrupt();
        agent.finish();
        if (!complete) {
            state.SkipWithError("not every file was recorded within 10 minutes");
            break;
        }
        create_total += create_s;
        recorded_total += recorded_s;
        state.SetIterationTime(recorded_s);
    }
    if (recorded_total == 0) return;
    const double runs = static_cast<double>(state.iterations());
    state.counters["create_s"] = create_total / runs;
    state.counters["recorded_s"] = recorded_total / runs;
    state.counters["ratio"] = recorded_total / create_total;
}

BENCHMARK(BM_FileBurst)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
