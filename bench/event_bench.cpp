// Speed of the event's JSON form and of hashing one event's JSON.
#include <benchmark/benchmark.h>

#include "core/event.hpp"
#include "core/sha256.hpp"

namespace {

// Has user, source IP, session id, process info and three details set, so the JSON and its hash
// include them.
tw::Event sample_event() {
    tw::Event e = tw::Event::make(tw::Category::Process, "process.start",
                                  "C:\\Windows\\System32\\cmd.exe /c whoami /all");
    e.host = "web-01";
    e.outcome = tw::Outcome::Success;
    e.severity = tw::Severity::Low;
    e.with_user("CORP\\alice").with_src_ip("10.20.30.40");
    e.session_id = "0f7c2a9e-4c1b-4d2e-9a51-2b7f0e1d3c4a";
    e.process = tw::ProcessInfo{4242, 1000, "cmd.exe", "C:\\Windows\\System32\\cmd.exe",
                                "cmd.exe /c whoami /all", "C:\\Users\\alice", "explorer.exe", "CORP\\alice"};
    e.set_detail("logon_id", "0x3e7");
    e.set_detail("integrity", "high");
    e.set_detail("elevated", true);
    return e;
}

void BM_EventToJson(benchmark::State& state) {
    tw::Event e = sample_event();
    // DoNotOptimize keeps the unused JSON from being optimized away.
    for (auto _ : state) benchmark::DoNotOptimize(e.to_json());
}
BENCHMARK(BM_EventToJson);

void BM_EventSha256(benchmark::State& state) {
    // Serialized once outside the loop, so only the hashing is timed.
    std::string json = sample_event().to_json();
    for (auto _ : state) benchmark::DoNotOptimize(tw::sha256_hex(json));
    // Reports throughput as bytes of JSON hashed per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_EventSha256);

}  // namespace
