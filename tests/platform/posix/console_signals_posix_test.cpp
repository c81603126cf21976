// Every console stop request of POSIX stops the foreground agent in
// order: an interrupt (see the entry tests), a request to terminate, a
// closed terminal and Ctrl-\.
#include <gtest/gtest.h>
#include <signal.h>

#include "running_binary.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

TEST(PosixConsoleSignals, TerminationHangUpAndQuitStopTheAgentInOrder) {
    TempDir dir;
    const auto config = dir.path() / "tarnwick.toml";
    write_file(config, "[storage]\nbase_dir = " + toml_path(dir.path() / "data") +
                           "\n\n[security]\nenabled = false\n");
    for (const int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        RunningBinary agent({"-c", config.string()});
        ASSERT_TRUE(agent.wait_for_err("Tarnwick starting")) << agent.err();
        ::kill(static_cast<pid_t>(agent.pid()), signal);
        EXPECT_EQ(agent.finish(), 0);
        const std::string err = agent.err();
        EXPECT_EQ(err.find("shutdown signal received"), err.rfind("shutdown signal received")) << err;
        EXPECT_NE(err.find("shutdown signal received"), std::string::npos) << err;
        EXPECT_TRUE(err.ends_with(" INFO Tarnwick stopped\n")) << err;
    }
}

}  // namespace
}  // namespace tw
