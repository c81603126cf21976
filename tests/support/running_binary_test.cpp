// The test support's running agent: an agent that never ends is killed
// when its test stops waiting, so a lost Ctrl-C fails the test instead of
// hanging the suite with the agent still running.
#include <gtest/gtest.h>

#include "platform/path_text.hpp"
#include "running_binary.hpp"
#include "support/test_child.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

TEST(RunningBinary, FinishKillsAnAgentThatDoesNotEndInTime) {
    TempDir dir;
    const auto config = dir.path() / "tarnwick.toml";
    write_file(config, "[storage]\nbase_dir = " + toml_path(dir.path() / "data") +
                           "\n[security]\nenabled = false\n");
    RunningBinary agent({"--config", platform::utf8_from_path(config), "run"});
    ASSERT_TRUE(agent.wait_for_err("monitoring loop starting", 60s)) << agent.err();
    // Never asked to stop.
    EXPECT_EQ(agent.finish(1s), -1) << agent.err();
    EXPECT_NE(agent.err().find("[killed by the test: it had not ended 1 s after it was asked to finish]"),
              std::string::npos)
        << agent.err();
    EXPECT_FALSE(agent.alive());
    EXPECT_TRUE(process_gone_within(agent.pid(), 10s));
}

}  // namespace
}  // namespace tw
