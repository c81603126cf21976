/*
 * Drives `install_service` and `uninstall_service` against a FakeWindowsHost, which records each
 * tool call and keeps the services it holds as JSON. Each test calls them through `failure_of`,
 * which gives the thrown error's message, or an empty string when nothing failed. The checks then
 * read the exact sc.exe command lines, the service's stored start type and state, the text written
 * to `out_`, and the sleeps the uninstall asked for. Table-driven tests reset the shared host and
 * elevate it again before each case.
 */
#include "cli/service_install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "fake_windows_host.hpp"
#include "platform/canonical_path.hpp"
#include "platform/tools/windows_tools.hpp"
#include "test_support.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using testing::ElementsAre;

// One fixture per test: the config file, the captured output and the recorded sleeps are members,
// and `host_` is where every check reads calls and services from.
class ServiceInstallTest : public testing::Test {
protected:
    ServiceInstallTest() {
        // The folder name holds a blank, so the service's command line must quote the
        // configuration path.
        config_ = dir_.path() / "conf dir" / "tarnwick.toml";
        // An empty file is enough: install only needs the file to exist, and the missing-file case
        // below replaces `config_`.
        write_file(config_, "");
        canonical_ = platform::canonical_file_path(config_.string());
        host_.set_elevated(true);
    }

    std::string install() {
        return failure_of([&] { install_service(config_, out_); });
    }
    std::string uninstall() {
        // The sleep is injected. Each requested wait is recorded in `slept_` as seconds instead of
        // being slept, so polling is checked without time passing.
        return failure_of([&] { uninstall_service(out_, [&](std::chrono::seconds s) { slept_.push_back(s.count()); }); });
    }

    TempDir dir_;
    FakeWindowsHost host_;
    std::filesystem::path config_;
    std::string canonical_;
    std::ostringstream out_;
    std::vector<long> slept_;
};

TEST_F(ServiceInstallTest, InstallCreatesConfiguresAndStartsTheService) {
    ASSERT_EQ(install(), "");
    EXPECT_EQ(out_.str(), "Installed and started service 'Tarnwick' (config: " + canonical_ + ").\n");

    std::string command_line = service_command_line(current_executable(), canonical_);
    // The order matters: create first, then description, failure actions (a reset after 86400 s,
    // three restarts 10000 ms apart), the failure flag, and start last.
    EXPECT_THAT(host_.calls_of("sc.exe"),
                ElementsAre("create Tarnwick type= own start= auto error= normal binPath= " + command_line +
                                " DisplayName= Tarnwick Agent obj= LocalSystem",
                            "description Tarnwick Records who accessed this server (RDP/SSH/console), what they ran "
                            "and changed, and investigates performance incidents.",
                            "failure Tarnwick reset= 86400 actions= restart/10000/restart/10000/restart/10000",
                            "failureflag Tarnwick 1", "start Tarnwick"));
    nlohmann::json service = host_.service("Tarnwick");
    // 2 is an automatic start and 4 is the running state, as the service manager numbers them.
    EXPECT_EQ(service["start"], 2);
    EXPECT_EQ(service["state"], 4);
    // The configuration path holds a blank, so it is quoted; the rest is not.
    EXPECT_EQ(service["bin_path"], current_executable() + " --config \"" + canonical_ + "\" service-run");
}

TEST_F(ServiceInstallTest, InstallFailuresCarryTheirContext) {
    struct Case {
        const char* name;
        std::function<void(FakeWindowsHost&)> setup;
        std::string error;
        // Every case that fails after create succeeded leaves the service behind, so this is true
        // for those cases.
        bool installed;  // the service exists afterwards
    };
    const std::string denied = "opening the Service Control Manager (run this from an elevated / Administrator "
                               "prompt): Access is denied. (os error 5)";
    const Case cases[] = {
        {"not elevated", [](FakeWindowsHost& h) { h.set_elevated(false); }, denied, false},
        {"net.exe missing", [](FakeWindowsHost& h) { h.remove_tool("net.exe"); }, denied, false},
        {"already installed", [](FakeWindowsHost& h) { h.add_service("Tarnwick", 3, 1); },
         "creating the service (already installed? try `service uninstall` first): [SC] CreateService FAILED "
         "1073: The specified service already exists.",
         true},
        {"sc.exe missing", [](FakeWindowsHost& h) { h.remove_tool("sc.exe"); },
         "creating the service (already installed? try `service uninstall` first): running sc.exe: No such file "
         "or directory",
         false},
        {"description refused",
         [](FakeWindowsHost& h) { h.fail("sc.exe description", 87, "[SC] ChangeServiceConfig2 FAILED 87:\r\n\r\nThe parameter is incorrect.\r\n"); },
         "[SC] ChangeServiceConfig2 FAILED 87: The parameter is incorrect.", true},
        {"start refused",
         [](FakeWindowsHost& h) { h.fail("sc.exe start", 1053, "[SC] StartService FAILED 1053:\r\n\r\nThe service did not respond to the start or control request in a timely fashion.\r\n"); },
         "starting the service: [SC] StartService FAILED 1053: The service did not respond to the start or "
         "control request in a timely fashion.",
         true},
        {"German sc.exe", [](FakeWindowsHost& h) { h.set_language("de"); h.add_service("Tarnwick", 2, 4); },
         "creating the service (already installed? try `service uninstall` first): [SC] CreateService FEHLER "
         "1073: Der angegebene Dienst ist bereits vorhanden.",
         true},
    };
    // `out_` is not cleared between cases, so its check also proves that no earlier case printed
    // the success line.
    for (const Case& c : cases) {
        FakeWindowsHost& host = host_;
        host.reset();
        host.set_elevated(true);
        c.setup(host);
        // A service that existed before the install is captured, so a failed create can be shown
        // to have left it unchanged.
        nlohmann::json before = host.service("Tarnwick");
        EXPECT_EQ(install(), c.error) << c.name;
        EXPECT_EQ(!host.service("Tarnwick").is_null(), c.installed) << c.name;
        if (!before.is_null()) EXPECT_EQ(host.service("Tarnwick"), before) << c.name << ": left untouched";
        EXPECT_EQ(out_.str(), "") << c.name;
    }
}

TEST_F(ServiceInstallTest, InstallNeedsTheConfigurationFileAndABoundedSc) {
    config_ = dir_.path() / "missing.toml";
    // A missing file is refused before any tool runs, which the empty call list confirms.
    EXPECT_EQ(install(), "config file " + config_.string() +
                             " must exist before installing the service: No such file or directory (os error 2)");
    EXPECT_TRUE(host_.calls().empty());

    config_ = dir_.path() / "conf dir" / "tarnwick.toml";
    host_.hang("sc.exe create");
    // The limit lives until the test ends, so the hung create is stopped after 5 s and named in
    // the error.
    platform::ScopedWindowsToolTimeLimit limit(std::chrono::seconds(5));
    EXPECT_EQ(install(), "creating the service (already installed? try `service uninstall` first): running sc.exe: "
                         "no answer within 5 s; the tool was stopped");
}

TEST_F(ServiceInstallTest, UninstallStopsPollsAndDeletes) {
    struct Case {
        const char* name;
        int state;
        // For example, 3 means three queries report STOP_PENDING before STOPPED, so three 1 s
        // sleeps are taken.
        int stop_delay;  // queries that still see STOP_PENDING
        std::vector<long> sleeps;
        bool stop_sent;
    };
    const Case cases[] = {
        {"stopped", 1, 0, {}, false},
        {"stops at once", 4, 0, {}, true},
        {"stops after three seconds", 4, 3, {1, 1, 1}, true},
        {"never stops", 4, 1000, std::vector<long>(30, 1), true},
    };
    for (const Case& c : cases) {
        FakeWindowsHost& host = host_;
        host.reset();
        host.set_elevated(true);
        // 2 is the automatic start type; `c.state` is 1 for stopped or 4 for running.
        host.add_service("Tarnwick", 2, c.state);
        host.set_stop_delay("Tarnwick", c.stop_delay);
        // The fixture is shared across cases, so the recorded sleeps and output are emptied before
        // each one.
        slept_.clear();
        out_.str("");
        EXPECT_EQ(uninstall(), "") << c.name;
        EXPECT_EQ(slept_, c.sleeps) << c.name;
        std::vector<std::string> sc = host.calls_of("sc.exe");
        // Only a running service gets a stop. With the count rule below, "queryex" is expected 2,
        // 3, 6 and 32 times for the four cases. A service that never stops gets 30 one-second
        // sleeps and no final look.
        EXPECT_EQ(std::count(sc.begin(), sc.end(), "stop Tarnwick"), c.stop_sent ? 1 : 0) << c.name;
        // Opening, the first look, then one look per sleep (none after the last).
        EXPECT_EQ(std::count(sc.begin(), sc.end(), "queryex Tarnwick"),
                  2 + static_cast<long>(c.sleeps.size()) + (c.stop_sent && c.sleeps.size() < 30 ? 1 : 0))
            << c.name;
        // Delete is the last sc.exe call even when the service never reached STOPPED.
        EXPECT_EQ(sc.back(), "delete Tarnwick") << c.name;
        EXPECT_TRUE(host.service("Tarnwick").is_null()) << c.name;
        EXPECT_EQ(out_.str(),
                  "Service 'Tarnwick' stopped and removed. Data in the storage directory was left in place.\n");
    }
}

TEST_F(ServiceInstallTest, UninstallFailures) {
    struct Case {
        const char* name;
        std::function<void(FakeWindowsHost&)> setup;
        std::string error;
    };
    // Each case's sc text arrives with CR LF and a blank line, and is expected collapsed into one
    // line.
    const Case cases[] = {
        {"absent", [](FakeWindowsHost&) {},
         "the service is not installed: [SC] EnumQueryServicesStatus:OpenService FAILED 1060: The specified "
         "service does not exist as an installed service."},
        {"not elevated", [](FakeWindowsHost& h) { h.add_service("Tarnwick", 2, 4); h.set_elevated(false); },
         "the service is not installed: Access is denied. (os error 5)"},
        {"undefined state", [](FakeWindowsHost& h) { h.add_service("Tarnwick", 2, 12); },
         "the service is in an undefined state (12)"},
        {"delete refused",
         [](FakeWindowsHost& h) {
             // A stopped service skips the stop and polling, so the refused delete is the first
             // step to fail.
             h.add_service("Tarnwick", 2, 1);
             h.fail("sc.exe delete", 1072, "[SC] DeleteService FAILED 1072:\r\n\r\nThe specified service has been marked for deletion.\r\n");
         },
         "[SC] DeleteService FAILED 1072: The specified service has been marked for deletion."},
    };
    for (const Case& c : cases) {
        FakeWindowsHost& host = host_;
        host.reset();
        host.set_elevated(true);
        c.setup(host);
        out_.str("");
        EXPECT_EQ(uninstall(), c.error) << c.name;
        // Nothing is printed unless removal succeeded.
        EXPECT_EQ(out_.str(), "") << c.name;
    }
}

}  // namespace
}  // namespace tw
