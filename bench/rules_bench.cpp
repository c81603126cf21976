// Speed of the detection rules on hostile input: command lines of 1 MiB
// built to make a backtracking engine explode (every rule must stay
// linear in the text), a custom wildcard rule with many stars against the
// same text, and a brute-force burst from one address.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "bench_text.hpp"
#include "security/rules/command_rules.hpp"
#include "security/rules/rule_engine.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/event_schema.hpp"
#include "storage/event_store.hpp"

namespace {

using tw::repeat_to;

constexpr std::size_t kMiB = 1 << 20;

// Inputs that keep a backtracking engine retrying from every position:
// many starts of a rule whose end never comes.
std::string hostile_input(int kind) {
    switch (kind) {
        case 0: return repeat_to("curl ", kMiB);                 // row 1: no '|' ever follows
        case 1: return repeat_to("nc -", kMiB);                  // row 4: ".*\s-(e|c)\s" never completes
        case 2: return "powershell " + repeat_to(" -e A", kMiB);  // row 17: payloads always too short
        case 3: return repeat_to("iex(", kMiB);                  // row 18: no download call
        case 4: return repeat_to("a", kMiB);                     // nothing at all
        default: return repeat_to("reg add x\\Ru", kMiB);        // row 22: "Run" never completes
    }
}

const char* const kInputNames[] = {"curl", "nc", "powershell", "iex", "plain", "reg"};

void BM_CommandRulesHostile1MiB(benchmark::State& state) {
    const auto rules = tw::builtin_command_rules();
    const std::string text = hostile_input(static_cast<int>(state.range(0)));
    state.SetLabel(kInputNames[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(tw::first_matching_command_rule(rules, text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CommandRulesHostile1MiB)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The same hostile text at growing sizes: time per byte stays flat.
void BM_CommandRulesScaling(benchmark::State& state) {
    const auto rules = tw::builtin_command_rules();
    const std::string text = repeat_to("nc -", static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tw::first_matching_command_rule(rules, text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CommandRulesScaling)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

// A whole evaluation of a process event with a 1 MiB command line: the
// command rules, the web-server shell rule and a custom rule whose
// command pattern has many stars.
struct EvaluationFixture {
    tw::EventStore store{std::string(tw::GENESIS_HASH),
                         tw::sql::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)};
    tw::EventWriter writer{store.head, store.conn};

    EvaluationFixture() { store.conn.exec(tw::kEventStoreSchema); }
};

void BM_EvaluateProcessEvent1MiB(benchmark::State& state) {
    EvaluationFixture f;
    tw::RulesConfig settings;
    settings.alert_cooldown_seconds = 0;
    tw::CustomRule stars;
    stars.id = "stars";
    stars.command = "*c*u*r*l*|*s*h*x";
    settings.custom = {stars};
    tw::RuleEngine engine(settings);
    tw::Event e = tw::Event::make(tw::Category::Process, "process.start", "m");
    e.process = tw::ProcessInfo{1, 0, "sh"};
    e.process->parent_name = "nginx";
    e.process->command_line = hostile_input(static_cast<int>(state.range(0)));
    state.SetLabel(kInputNames[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(tw::evaluate_rules(engine, e, f.writer));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.process->command_line->size()));
}
BENCHMARK(BM_EvaluateProcessEvent1MiB)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// Failed logins from one address at a steady rate (the argument is the
// number per 120 s window): the cost of one failure must stay nearly flat
// however many failures the flood leaves remembered for its address.
void BM_BruteForceBurst(benchmark::State& state) {
    EvaluationFixture f;
    tw::RuleEngine engine(tw::RulesConfig{});
    const auto per_window = state.range(0);
    const auto step = std::chrono::nanoseconds(std::chrono::seconds(120)) / per_window;
    tw::Event e = tw::Event::make(tw::Category::Auth, "auth.failure", "m");
    e.src_ip = "203.0.113.5";
    e.outcome = tw::Outcome::Failure;
    std::int64_t i = 0;
    for (auto _ : state) {
        e.ts += step;
        e.user = "user" + std::to_string(i++ % 50);
        benchmark::DoNotOptimize(tw::evaluate_rules(engine, e, f.writer));
    }
    state.SetItemsProcessed(state.iterations());
}
// Each run lasts ten windows, so the remembered failures reach their
// full five windows.
BENCHMARK(BM_BruteForceBurst)->Arg(120)->Iterations(1'200);
BENCHMARK(BM_BruteForceBurst)->Arg(12'000)->Iterations(120'000);
BENCHMARK(BM_BruteForceBurst)->Arg(120'000)->Iterations(1'200'000);

}  // namespace
