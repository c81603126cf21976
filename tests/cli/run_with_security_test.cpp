// `run` with security auditing on, as a child process: it starts the
// pipeline, stores its start event and the sessions already open, stops
// cleanly on an interrupt, and leaves a chain that verifies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "running_binary.hpp"
#include "storage/agent_state.hpp"
#include "storage/event_store.hpp"
#include "storage/store_fixture.hpp"
#include "support/open_session.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

// The agent runs as a child, is interrupted once its start line appears, and must exit 0 with the
// stop line last. It must leave a chain that `verify` accepts and an RFC 3339 clean-stop time. The
// open-session checks come last because they are skipped where the fixture cannot fill the list.
TEST(RunWithSecurity, RecordsStartAndOpenSessionsAndStopsCleanly) {
    TempDir dir;
    const auto config = dir.path() / "tarnwick.toml";
    // `base_dir` below is `dir/data`, so the store is expected at `data/brennock.db`; both the
    // start log line and the queries use this path.
    const auto db = dir.path() / "data" / "brennock.db";
    write_file(config, "[storage]\nbase_dir = " + toml_path(dir.path() / "data") + "\n");

    // Where the test can fill it, the list of sessions already open holds
    // one.
    const std::optional<std::vector<std::string>> launcher = launcher_with_an_open_session(dir.path());
    // Kept apart because the launcher only reaches the agent through `value_or`; without a fixture
    // an empty list is passed.
    const bool with_fixture = launcher.has_value();

    RunningBinary agent({"--config", config.string(), "run"},
                        {.launcher = launcher.value_or(std::vector<std::string>{})});
    // Everything after this depends on the agent having started, so a missing line ends the test
    // here with its stderr.
    ASSERT_TRUE(agent.wait_for_err("security auditing started")) << agent.err();
    // The interrupt is the clean-stop path that the exit code and the clean-stop state row both
    // depend on.
    agent.interrupt();
    EXPECT_EQ(agent.finish(), 0) << agent.err();
    const std::string& err = agent.err();
    EXPECT_THAT(err, HasSubstr(" INFO security auditing started database=" + db.string() + " collectors="));
    // `ends_with` requires that nothing is logged after the stop line.
    EXPECT_TRUE(err.ends_with(" INFO Tarnwick stopped\n")) << err;

    ProcessResult verify = run_process({tarnwick_binary(), "--config", config.string(), "verify"},
                                       {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;

    const auto actions = query_column(db, "SELECT action FROM events ORDER BY id");
    EXPECT_THAT(actions, Contains("agent.started"));
    // The clean-stop key must appear exactly once, and its value must parse as an RFC 3339 time.
    const auto clean_stop = query_column(db, "SELECT value FROM state WHERE key = '" + std::string(kStateCleanStop) + "'");
    ASSERT_EQ(clean_stop.size(), 1u);
    EXPECT_TRUE(parse_rfc3339(clean_stop[0])) << clean_stop[0];

    // The start, stop and chain checks above have already run when this skip happens.
    if (!with_fixture) GTEST_SKIP() << "no session list the test can fill here: the open-session part is not checked";
    // The fixture opens exactly one session, so one start event and one "active" row are expected.
    EXPECT_THAT(err, HasSubstr(" INFO discovered sessions already open at startup sessions=1\n"));
    EXPECT_THAT(query_column(db, "SELECT message FROM events WHERE action = 'session.start'"),
                testing::ElementsAre("alice logged in on the console (already logged in when the agent started)"));
    EXPECT_THAT(query_column(db, "SELECT user || ' ' || keys || ' ' || status FROM sessions"),
                testing::ElementsAre("alice [\"ts:999999\"] active"));
}

TEST(RunWithSecurity, SecondAgentOnTheSameStoreRefusesAndTheChainStaysIntact) {
    TempDir dir;
    const auto config = dir.path() / "tarnwick.toml";
    const auto db = dir.path() / "data" / "brennock.db";
    write_file(config, "[storage]\nbase_dir = " + toml_path(dir.path() / "data") + "\n");

    RunningBinary first({"--config", config.string(), "run"});
    ASSERT_TRUE(first.wait_for_err("security auditing started")) << first.err();
    RunningBinary second({"--config", config.string(), "run"});
    // Waits up to 30 seconds for the refusal. If the second agent runs on, it is interrupted so
    // `finish()` returns, and `second_stopped` reports the failure.
    const bool second_stopped = second.wait_for_err("Tarnwick stopped", std::chrono::seconds(30));
    if (!second_stopped) second.interrupt();
    // Exit code 2 is the refusal; the message names the store path and the first agent's pid.
    EXPECT_EQ(second.finish(), 2) << second.err();
    EXPECT_TRUE(second_stopped) << "the second agent ran on beside the first";
    EXPECT_THAT(second.err(), HasSubstr("error: event store " + db.string() + " is in use by another agent (process " +
                                        std::to_string(first.pid()) + ")"));
    EXPECT_THAT(second.err(), Not(HasSubstr("security auditing started")));

    // One command used twice: while the first agent holds the store, and after it stopped.
    auto verify = [&] {
        return run_process({tarnwick_binary(), "--config", config.string(), "verify"},
                           {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}});
    };
    // Reading never takes the lock: verify works beside the running agent.
    ProcessResult beside = verify();
    EXPECT_EQ(beside.exit_code, 0) << beside.out << beside.err;

    // The first agent is stopped only after the concurrent verify, so the chain is checked both
    // open and after a clean stop.
    first.interrupt();
    EXPECT_EQ(first.finish(), 0) << first.err();
    ProcessResult after = verify();
    EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
}

}  // namespace
}  // namespace tw
