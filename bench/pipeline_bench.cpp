// The security pipeline end to end: generated events (logons and logoffs,
// process starts, file changes, failed logons; many carry secrets to
// redact) are sent through the event channel by a producer thread and
// written by the pipeline thread until every one is a committed row. The
// rate to compare is the plain insert of bench/event_store_bench.cpp.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "bench_dir.hpp"
#include "config/config.hpp"
#include "security/pipeline/pipeline_thread.hpp"
#include "storage/event_store.hpp"

namespace {

using namespace tw;
using namespace std::chrono;

constexpr int kEvents = 100'000;

const char* const kCommands[] = {
    "powershell.exe -NoProfile -File C:\\Scripts\\rotate-logs.ps1 -Days 30",
    "sqlcmd -S db01 -U sa -P hunter2 -Q \"select 1\"",
    "net use \\\\fs01\\share /user:CONTOSO\\svc --password S3cr3t!",
    "curl -H \"Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload\" https://api.example.org/v1",
    "cmd.exe /c copy web.config C:\\inetpub\\wwwroot\\app\\web{}.config",
    "mysql -u root -pRootPass db",
    "git clone https://deploy:ghp_abcdefghijklmnopqrstuvwxyz012345@example.org/repo.git",
    "notepad.exe C:\\inetpub\\wwwroot\\app\\web{}.config",
};

// One event of the mix, `spacing` after the previous one. Per hundred
// events: one logon and one logoff, fifty process starts, thirty file
// changes, nineteen failed logons.
Event make_event(int n, UtcTime base, nanoseconds spacing) {
    const UtcTime ts = base + spacing * n;
    const int session = n / 100;
    const int slot = n % 100;
    if (slot == 0) {
        Event e = Event::make(Category::Session, "session.start", fmt::format("admin{} logged in via RDP", session % 7), ts);
        e.outcome = Outcome::Success;
        e.user = fmt::format("CONTOSO\\admin{}", session % 7);
        e.src_ip = fmt::format("10.0.{}.{}", session % 200, session % 250 + 1);
        e.session_keys = {fmt::format("ts:{}", session), fmt::format("logon:0x{:x}", 0x10000 + session)};
        e.set_detail("protocol", "rdp");
        return e;
    }
    if (slot == 1 && session >= 3) {
        Event e = Event::make(Category::Session, "session.end", "logoff", ts);
        e.session_keys = {fmt::format("logon:0x{:x}", 0x10000 + session - 3)};
        return e;
    }
    if (slot % 2 == 0) {
        const std::string command = fmt::format(fmt::runtime(kCommands[(n / 2) % 8]), n % 40);
        Event e = Event::make(Category::Process, "process.start", "process started: " + command, ts);
        e.outcome = Outcome::Success;
        ProcessInfo p;
        p.pid = static_cast<std::uint32_t>(1000 + n);
        p.ppid = 900;
        p.name = command.substr(0, command.find(' '));
        p.command_line = command;
        p.cwd = "C:\\inetpub\\wwwroot\\app";
        e.process = std::move(p);
        e.session_keys = {fmt::format("ts:{}", session)};
        e.link_keys = {fmt::format("pid:{}", 1000 + n)};
        return e;
    }
    if (slot % 10 < 7) {
        const std::string path = fmt::format("C:\\inetpub\\wwwroot\\app\\web{}.config", n % 40);
        Event e = Event::make(Category::File, "file.modified", "file modified: " + path, ts);
        e.outcome = Outcome::Success;
        e.target = path;
        e.set_detail("size", std::uint64_t{4096});
        return e;
    }
    Event e = Event::make(Category::Auth, "auth.failure",
                          fmt::format("logon failed for user{} (password=Winter{}!)", n % 13, n % 100), ts);
    e.outcome = Outcome::Failure;
    e.user = fmt::format("user{}", n % 13);
    e.src_ip = "203.0.113.7";
    return e;
}

void run_pipeline(benchmark::State& state, nanoseconds spacing) {
    Config config;
    config.server.name = "srv-app-01";
    config.security.hold_seconds = 0;
    const UtcTime base = tw::system_clock()->now_utc() - hours(48);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Event> events;
        events.reserve(kEvents);
        for (int i = 0; i < kEvents; ++i) events.push_back(make_event(i, base, spacing));
        BenchDir dir;
        auto pipeline = std::make_unique<SecurityPipeline>(open_event_store(dir.db()), config);
        auto channel = make_event_channel();
        RunningFlag running;
        state.ResumeTiming();

        NamedThread thread = start_pipeline_thread(std::move(channel.receiver), std::move(pipeline), running);
        std::thread producer([&events, sender = std::move(channel.sender)]() mutable {
            for (auto& e : events) send_event(sender, std::move(e));
            sender.release();
        });
        producer.join();
        thread.join();

        state.PauseTiming();
        EventStore check = open_event_store_read_only(dir.db());
        const auto rows = *check.conn.query_one<std::int64_t>("SELECT count(*) FROM events");
        if (rows < kEvents * 9 / 10) state.SkipWithError("events were lost");
        state.counters["rows"] = static_cast<double>(rows);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

// One event a second: a busy server's steady trail, replayed at once.
void BM_PipelineEndToEnd(benchmark::State& state) { run_pipeline(state, seconds(1)); }

// Ten events a second: the 900 s evidence window holds about 4,500
// processes, which every file change is compared against.
void BM_PipelineEndToEndDense(benchmark::State& state) { run_pipeline(state, milliseconds(100)); }

BENCHMARK(BM_PipelineEndToEnd)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelineEndToEndDense)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
