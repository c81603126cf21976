// The console's Ctrl-C stops the foreground agent in order: the event
// reaches the handler through a console of the agent's own, which the
// test attaches to for the moment it sends the event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "running_binary.hpp"
#include "storage/agent_state.hpp"
#include "storage/store_fixture.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using testing::HasSubstr;

TEST(WindowsConsoleSignals, CtrlCStopsTheAgentInOrderAndTheStopIsRecorded) {
    TempDir dir;
    const auto config = dir.path() / "tarnwick.toml";
    const auto db = dir.path() / "data" / "brennock.db";
    write_file(config, "[storage]\nbase_dir = " + toml_path(dir.path() / "data") + "\n");

    RunningBinary agent({"--config", config.string(), "run"});
    ASSERT_TRUE(agent.wait_for_err("security auditing started", std::chrono::seconds(60))) << agent.err();
    agent.interrupt();
    EXPECT_EQ(agent.finish(), 0) << agent.err();
    const std::string err = agent.err();
    std::size_t warnings = 0;
    for (auto at = err.find("shutdown signal received"); at != std::string::npos;
         at = err.find("shutdown signal received", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << err;
    EXPECT_TRUE(err.ends_with(" INFO Tarnwick stopped\n") || err.ends_with(" INFO Tarnwick stopped\r\n")) << err;
    const auto clean_stop = query_column(db, "SELECT value FROM state WHERE key = '" + std::string(kStateCleanStop) + "'");
    ASSERT_EQ(clean_stop.size(), 1u);
    EXPECT_TRUE(parse_rfc3339(clean_stop[0])) << clean_stop[0];
}

}  // namespace
}  // namespace tw
