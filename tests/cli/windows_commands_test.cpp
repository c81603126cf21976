// `tarnwick service ...` and `tarnwick startup ...` end to end: the built
// binary against the fake Windows tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_windows_host.hpp"
#include "platform/canonical_path.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using testing::HasSubstr;

// Registry key the fake host's Run values are looked up under. Both the enable output and
// run_value name it, so the expected text and the lookup stay in step.
constexpr const char* kUserRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class WindowsCommandsTest : public testing::Test {
protected:
    // The config sits in a folder whose name contains a space, so the expected service command
    // line and Run value must quote it. The expectations use the canonical forms, as the binary
    // prints and registers them.
    WindowsCommandsTest() {
        config_ = dir_.path() / "Program Data" / "tarnwick.toml";
        write_file(config_, "[storage]\nbase_dir = " + toml_path(dir_.path() / "data") + "\n");
        canonical_ = platform::canonical_file_path(config_.string());
        binary_ = platform::canonical_file_path(tarnwick_binary());
    }

    // Each call runs the built binary with this fixture's config ahead of the given arguments.
    // NO_COLOR keeps colour sequences out of the output, which is compared exactly.
    ProcessResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{tarnwick_binary(), "--config", config_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}});
    }

    TempDir dir_;
    FakeWindowsHost host_;
    std::filesystem::path config_;
    std::string canonical_;
    std::string binary_;
};

TEST_F(WindowsCommandsTest, ServiceInstallAndUninstall) {
    // The fake host treats the caller as elevated for the service commands.
    host_.set_elevated(true);
    ProcessResult install = run({"service", "install"});
    EXPECT_EQ(install.exit_code, 0) << install.err;
    EXPECT_EQ(install.out, "Installed and started service 'Tarnwick' (config: " + canonical_ + ").\n");
    EXPECT_EQ(install.err, "");
    EXPECT_EQ(host_.service("Tarnwick")["bin_path"], binary_ + " --config \"" + canonical_ + "\" service-run");

    // A second install fails with exit code 2 and passes the tool's own failure text through after
    // a hint.
    ProcessResult again = run({"service", "install"});
    EXPECT_EQ(again.exit_code, 2);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "error: creating the service (already installed? try `service uninstall` first): [SC] "
                         "CreateService FAILED 1073: The specified service already exists.\n");

    ProcessResult uninstall = run({"service", "uninstall"});
    EXPECT_EQ(uninstall.exit_code, 0) << uninstall.err;
    EXPECT_EQ(uninstall.out, "Service 'Tarnwick' stopped and removed. Data in the storage directory was left in "
                             "place.\n");
    EXPECT_TRUE(host_.service("Tarnwick").is_null());

    // Uninstalling a service that is gone is also exit code 2. Only the prefix is fixed, since the
    // tool's text follows it.
    ProcessResult absent = run({"service", "uninstall"});
    EXPECT_EQ(absent.exit_code, 2);
    EXPECT_THAT(absent.err, HasSubstr("error: the service is not installed: "));
}

TEST_F(WindowsCommandsTest, StartupEnableStatusAndDisable) {
    ProcessResult bad = run({"startup", "enable", "--method", "boot"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.err, "error: invalid startup method 'boot' (choose auto, registry, service, or desktop)\n");

    // Registry startup stores the binary and the config path, both quoted, followed by the run
    // subcommand where the service command line has service-run.
    std::string data = "\"" + binary_ + "\" --config \"" + canonical_ + "\" run";
    ProcessResult enable = run({"startup", "enable"});
    EXPECT_EQ(enable.exit_code, 0) << enable.err;
    EXPECT_EQ(enable.out, "Startup enabled successfully (Windows Registry (HKCU Run))\nDetails: Added to " +
                              std::string(kUserRunKey) + " -> " + data + "\n");
    EXPECT_EQ(host_.run_value(kUserRunKey), data);

    ProcessResult status = run({"startup", "status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_EQ(status.out, "Startup Status: ENABLED\nMethod:         Windows Registry (HKCU Run)\nDetails:        "
                          "Tarnwick    REG_SZ    " + data + "\n");

    ProcessResult disable = run({"startup", "disable"});
    EXPECT_EQ(disable.exit_code, 0);
    EXPECT_EQ(disable.out,
              "Startup disabled successfully\nDetails: Removed Tarnwick from user login startup (HKCU Run)\n");

    // Once a service named Tarnwick is registered in the fake host, disable stops with exit code 2
    // and writes nothing to stdout.
    host_.add_service("Tarnwick", 2, 4);
    ProcessResult refused = run({"startup", "disable"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, testing::StartsWith("error: Windows Service 'Tarnwick' is currently set to start "
                                                 "automatically on system boot.\nDisabling the Windows Service "));
}

}  // namespace
}  // namespace tw
