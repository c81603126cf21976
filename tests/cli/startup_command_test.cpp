/*
 * Drives the startup command's status, disable and enable actions against a FakeWindowsHost. It
 * checks their printed output, the error chain they raise, and which reg.exe and sc.exe calls
 * changed the host. StartupTest builds a configuration file in a temporary directory whose name
 * holds a space and quotes, and derives from it the Run value the command is expected to write.
 * Each table-driven test resets the shared host, applies one case's setup, runs one action through
 * startup(), and compares the Outcome. writes() filters the host's recorded calls down to the ones
 * that are not reads, and the method-switching test relies on host state carrying over between
 * actions when no reset is made.
 */
#include "cli/startup_command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "fake_windows_host.hpp"
#include "platform/canonical_path.hpp"
#include "platform/tools/windows_tools.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The two Run key paths the fake host stores values under. Without elevation, disable removes only
// the HKCU value and leaves the HKLM one.
constexpr const char* kUserRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kMachineRun = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// What one action left behind. out is filled whether or not the action threw, so a failing case
// can check that nothing was printed before the error.
struct Outcome {
    std::string out;
    std::string error;  // the whole chain; empty on success
    std::string notes;  // standard error's notes
};

// A short time limit for the tools while a case runs whose tool never
// answers (its expected error says so); the other cases keep the tools'
// own, which a busy machine does not reach.
class LimitWhereAToolHangs {
public:
    // The 5 s limit is set only when the expected error names exactly that wait. A case is
    // therefore classed by its error string, and the message text and the limit have to stay in
    // step.
    explicit LimitWhereAToolHangs(const std::string& error) {
        if (error.find("no answer within 5 s") != std::string::npos) limit_.emplace(std::chrono::seconds(5));
    }

private:
    // Empty unless the constructor set it. The guard lives as long as the enclosing
    // LimitWhereAToolHangs, so that object must be created before the enable call and in the same
    // scope.
    std::optional<platform::ScopedWindowsToolTimeLimit> limit_;
};

class StartupTest : public testing::Test {
protected:
    StartupTest() {
        // The parent directory's name holds a space and double quotes, so the expected Run data
        // shows whether the path is quoted correctly on the command line.
        config_ = dir_.path() / "my \"conf\"" / "tarnwick.toml";
        // The file is written before its canonical form is taken. canonical_ is the path that a
        // registration of an existing file is expected to name; a missing file is registered as
        // given, as EnableWithTheRunKey shows.
        write_file(config_, "");
        canonical_ = platform::canonical_file_path(config_.string());
        // The expected Run value: the quoted executable, then --config with the quoted canonical
        // path, then run.
        run_data_ = "\"" + current_executable() + "\" --config \"" + canonical_ + "\" run";
    }

    // Runs one action with config_ and origin_ as they stand at call time, so a test may change
    // either of them between calls.
    Outcome startup(const cli::StartupAction& action) {
        std::ostringstream out;
        std::ostringstream notes;
        Outcome outcome;
        try {
            // The seconds-taking callback is a function that does nothing. The command's notes go
            // to their own stream, separate from out.
            cmd_startup({config_, origin_}, action, out, [](std::chrono::seconds) {}, notes);
        } catch (const std::exception& e) {
            // error_chain turns the exception into the single string that every expected error
            // below is written in, with nested causes joined by ": ".
            outcome.error = error_chain(e);
        }
        // Both streams are read after the catch, so a throwing action still reports what it
        // printed first.
        outcome.out = out.str();
        outcome.notes = notes.str();
        return outcome;
    }
    Outcome enable(const std::string& method) { return startup(cli::Enable{method}); }
    Outcome disable() { return startup(cli::Disable{}); }
    Outcome status() { return startup(cli::Status{}); }

    // The calls that change something on the host.
    std::vector<std::string> writes() {
        std::vector<std::string> found;
        for (const auto& call : host_.calls()) {
            // A call's first element is the tool and its second is the verb. A call with only a
            // tool gets an empty verb and is counted as a write.
            std::string verb = call.size() > 1 ? call[1] : "";
            // These verbs only read the host. Dropping them leaves the calls that changed
            // something, in the order they were made.
            if (verb == "session" || verb == "query" || verb == "queryex") continue;
            std::string line = call[0];
            // Joins the tool and its arguments with single spaces, so {"sc.exe","stop","Tarnwick"}
            // becomes "sc.exe stop Tarnwick". That is the form ElementsAre and StartsWith compare
            // against.
            for (std::size_t i = 1; i < call.size(); ++i) line += " " + call[i];
            found.push_back(line);
        }
        return found;
    }

    TempDir dir_;
    FakeWindowsHost host_;
    std::filesystem::path config_;
    // Where the configuration choice came from; it is passed to the command beside config_.
    ConfigOrigin origin_ = ConfigOrigin::Option;
    std::string canonical_;
    std::string run_data_;
};

// An HKCU Run value is reported ahead of an HKLM value or an automatic service present at the same
// time. A service counts as enabled only with start type 2, shown as AutoStart; types 3, 4 and 0
// each get their own DISABLED wording.
TEST_F(StartupTest, StatusReportsTheFirstRegistrationFound) {
    struct Case {
        const char* name;
        std::function<void(FakeWindowsHost&)> setup;
        std::string out;
    };
    const Case cases[] = {
        {"user Run value",
         [](FakeWindowsHost& h) {
             // All three registrations exist here, yet only the HKCU Run value is reported.
             h.set_run_value(kUserRun, "\"C:\\t.exe\" run");
             h.set_run_value(kMachineRun, "other");
             h.add_service("Tarnwick", 2, 4);
         },
         "Startup Status: ENABLED\nMethod:         Windows Registry (HKCU Run)\n"
         "Details:        Tarnwick    REG_SZ    \"C:\\t.exe\" run\n"},
        {"Run value that would drive the terminal",
         [](FakeWindowsHost& h) { h.set_run_value(kUserRun, "\"C:\\t.exe\" run \x1b[2J\u202e"); },
         "Startup Status: ENABLED\nMethod:         Windows Registry (HKCU Run)\n"
         "Details:        Tarnwick    REG_SZ    \"C:\\t.exe\" run \\u{1b}[2J\\u{202e}\n"},
        {"machine Run value", [](FakeWindowsHost& h) { h.set_run_value(kMachineRun, "x"); },
         "Startup Status: ENABLED\nMethod:         Windows Registry (HKLM Run)\n"
         "Details:        Tarnwick    REG_SZ    x\n"},
        {"automatic service", [](FakeWindowsHost& h) { h.add_service("Tarnwick", 2, 4); },
         "Startup Status: ENABLED\nMethod:         Windows Service (AutoStart)\n"
         "Details:        Service 'Tarnwick' configured to start automatically on system boot (State: Running)\n"},
        {"automatic service, German",
         [](FakeWindowsHost& h) {
             // The expected text stays English with the host language set to German, and state 3
             // is reported as Stopped here.
             h.add_service("Tarnwick", 2, 3);
             h.set_language("de");
         },
         "Startup Status: ENABLED\nMethod:         Windows Service (AutoStart)\n"
         "Details:        Service 'Tarnwick' configured to start automatically on system boot (State: Stopped)\n"},
        {"automatic service in an undefined state", [](FakeWindowsHost& h) { h.add_service("Tarnwick", 2, 9); },
         "Startup Status: ENABLED\nMethod:         Windows Service (AutoStart)\n"
         "Details:        Service 'Tarnwick' configured to start automatically on system boot (State: Unknown)\n"},
        {"manual service", [](FakeWindowsHost& h) { h.add_service("Tarnwick", 3, 1); },
         "Startup Status: DISABLED\nMethod:         None\nDetails:        Not configured to start automatically on "
         "startup. (Windows Service 'Tarnwick' exists but startup type is Manual (DemandStart))\n"},
        {"disabled service", [](FakeWindowsHost& h) { h.add_service("Tarnwick", 4, 1); },
         "Startup Status: DISABLED\nMethod:         None\nDetails:        Not configured to start automatically on "
         "startup. (Windows Service 'Tarnwick' exists but startup type is Disabled)\n"},
        {"boot-start service", [](FakeWindowsHost& h) { h.add_service("Tarnwick", 0, 1); },
         "Startup Status: DISABLED\nMethod:         None\nDetails:        Not configured to start automatically on "
         "startup. (Windows Service 'Tarnwick' exists but startup type is Non-Automatic)\n"},
        {"nothing", [](FakeWindowsHost&) {},
         "Startup Status: DISABLED\nMethod:         None\nDetails:        Not configured to start automatically on "
         "startup.\n"},
        {"reg.exe missing",
         [](FakeWindowsHost& h) {
             // With reg.exe gone the Run value cannot be read, and status reports DISABLED instead
             // of raising an error.
             h.set_run_value(kUserRun, "x");
             h.remove_tool("reg.exe");
         },
         "Startup Status: DISABLED\nMethod:         None\nDetails:        Not configured to start automatically on "
         "startup.\n"},
    };
    // host is an alias of the fixture's host_. It is reset before each case so that one case's
    // setup does not carry into the next.
    for (const Case& c : cases) {
        FakeWindowsHost& host = host_;
        host.reset();
        c.setup(host);
        Outcome o = status();
        // Every status case must succeed, so the error string must be empty as well as the output
        // matching.
        EXPECT_EQ(o.error, "") << c.name;
        EXPECT_EQ(o.out, c.out) << c.name;
    }
}

// Disable removes what it may: both Run values when elevated, and only HKCU when not. An automatic
// service is set to manual start and stopped, or deleted when its start type cannot be changed.
TEST_F(StartupTest, DisableRemovesEveryRegistration) {
    struct Case {
        const char* name;
        bool elevated;
        std::function<void(FakeWindowsHost&)> setup;
        std::string out;
        std::string error;
    };
    const Case cases[] = {
        {"nothing registered", true, [](FakeWindowsHost&) {},
         "Startup is already disabled\n"
         "Details: Already disabled: Tarnwick is not configured to start automatically on startup.\n",
         ""},
        {"both Run values, elevated", true,
         [](FakeWindowsHost& h) {
             h.set_run_value(kUserRun, "a");
             h.set_run_value(kMachineRun, "b");
         },
         "Startup disabled successfully\nDetails: Removed Tarnwick from user login startup (HKCU Run); Removed "
         "Tarnwick from system login startup (HKLM Run)\n",
         ""},
        {"both Run values, not elevated", false,
         [](FakeWindowsHost& h) {
             // Without elevation the HKLM value is left in place, and only the HKCU removal is
             // reported.
             h.set_run_value(kUserRun, "a");
             h.set_run_value(kMachineRun, "b");
         },
         "Startup disabled successfully\nDetails: Removed Tarnwick from user login startup (HKCU Run)\n", ""},
        {"automatic service, elevated", true, [](FakeWindowsHost& h) { h.add_service("Tarnwick", 2, 4); },
         "Startup disabled successfully\nDetails: Configured Windows Service 'Tarnwick' start type to Manual "
         "(DemandStart) and stopped service\n",
         ""},
        {"automatic service, not elevated", false,
         [](FakeWindowsHost& h) {
             // An automatic service without elevation makes the whole action fail, with
             // instructions and empty output, even though an HKCU Run value is there to remove.
             h.add_service("Tarnwick", 2, 4);
             h.set_run_value(kUserRun, "a");
         },
         "",
         "Windows Service 'Tarnwick' is currently set to start automatically on system boot.\n"
         "Disabling the Windows Service requires Administrator privileges.\n"
         "Please open PowerShell or Command Prompt as Administrator and run:\n"
         "tarnwick startup disable\n"
         "or run: sc.exe config Tarnwick start= demand"},
        {"start type cannot be changed: removed instead", true,
         [](FakeWindowsHost& h) {
             h.add_service("Tarnwick", 2, 4);
             // Failure code 1072 from config leads disable to delete the service instead. The
             // expected output then reports an uninstall, preceded by the removal line.
             h.fail("sc.exe config", 1072, "[SC] ChangeServiceConfig FAILED 1072:\r\n\r\nMarked for deletion.\r\n");
         },
         "Service 'Tarnwick' stopped and removed. Data in the storage directory was left in place.\n"
         "Startup disabled successfully\nDetails: Uninstalled Windows Service 'Tarnwick'\n",
         ""},
        {"neither changed nor removed", true,
         [](FakeWindowsHost& h) {
             h.add_service("Tarnwick", 2, 4);
             // When both config and delete fail, the error quotes both tool messages with their
             // CRLF runs joined. For example, "[SC] ChangeServiceConfig FAILED 5:\r\n\r\nAccess is
             // denied.\r\n" becomes "[SC] ChangeServiceConfig FAILED 5: Access is denied.".
             h.fail("sc.exe config", 5, "[SC] ChangeServiceConfig FAILED 5:\r\n\r\nAccess is denied.\r\n");
             h.fail("sc.exe delete", 5, "[SC] DeleteService FAILED 5:\r\n\r\nAccess is denied.\r\n");
         },
         "",
         "Windows Service 'Tarnwick' still starts automatically on system boot: setting it to manual start failed "
         "([SC] ChangeServiceConfig FAILED 5: Access is denied.), and removing it failed: [SC] DeleteService "
         "FAILED 5: Access is denied."},
    };
    for (const Case& c : cases) {
        FakeWindowsHost& host = host_;
        host.reset();
        // Elevation is set after the reset, so it holds for this case's setup and for the action.
        host.set_elevated(c.elevated);
        c.setup(host);
        Outcome o = disable();
        // An empty expected error means the action must not throw.
        EXPECT_EQ(o.error, c.error) << c.name;
        EXPECT_EQ(o.out, c.out) << c.name;
    }
}

// Checks the exact writes made when disabling an automatic service: the start type is changed
// before the stop, and no other write is made.
TEST_F(StartupTest, DisableOfAnAutomaticServiceLeavesItManualAndStopped) {
    host_.set_elevated(true);
    host_.add_service("Tarnwick", 2, 4);
    ASSERT_EQ(disable().error, "");
    EXPECT_THAT(writes(), ElementsAre("sc.exe config Tarnwick start= demand", "sc.exe stop Tarnwick"));
    // Start type 3 is the Manual (DemandStart) type that the other outputs name.
    EXPECT_EQ(host_.service("Tarnwick")["start"], 3);
    EXPECT_EQ(host_.service("Tarnwick")["state"], 3);  // stopping
}

// An unknown method fails before any call reaches the host, and the message lists the accepted
// words.
TEST_F(StartupTest, EnableChecksTheMethodFirst) {
    Outcome boot = enable("boot");
    EXPECT_EQ(boot.error, "invalid startup method 'boot' (choose auto, registry, service, or desktop)");
    EXPECT_THAT(host_.calls(), IsEmpty());

    // Method words match without regard to case, and reg and svc are accepted as short forms.
    for (const char* text : {"auto", "REG", "Registry", "svc", "SERVICE", "desktop"})
        EXPECT_TRUE(parse_startup_method(text)) << text;
    EXPECT_EQ(parse_startup_method("SVC"), StartupMethod::Service);
    EXPECT_EQ(parse_startup_method("reg"), StartupMethod::Registry);
    // "services" is rejected, so matching is by whole word and not by prefix.
    EXPECT_FALSE(parse_startup_method("services"));
}

// An existing registration satisfies enable even when it differs from the method asked for; for
// example, desktop is satisfied by an automatic service. Each case runs both without and with
// elevation.
TEST_F(StartupTest, EnableWhenAlreadyEnabledChangesNothing) {
    struct Case {
        const char* name;
        std::string method;
        std::function<void(FakeWindowsHost&)> setup;
        std::string out;
    };
    const Case cases[] = {
        {"auto with a user Run value", "auto", [](FakeWindowsHost& h) { h.set_run_value(kUserRun, "x"); },
         "Startup is already enabled (Windows Registry (HKCU Run))\n"
         "Details: Already enabled (Tarnwick    REG_SZ    x)\n"},
        {"desktop with an automatic service", "desktop", [](FakeWindowsHost& h) { h.add_service("Tarnwick", 2, 4); },
         "Startup is already enabled (Windows Service (AutoStart))\nDetails: Already enabled (Service 'Tarnwick' "
         "configured to start automatically on system boot (State: Running))\n"},
        {"registry with a machine Run value", "reg", [](FakeWindowsHost& h) { h.set_run_value(kMachineRun, "y"); },
         "Startup is already enabled (Windows Registry (HKLM Run))\n"
         "Details: Already enabled (Tarnwick    REG_SZ    y)\n"},
        {"service with an automatic service", "svc", [](FakeWindowsHost& h) { h.add_service("Tarnwick", 2, 1); },
         "Startup is already enabled (Windows Service (AutoStart))\nDetails: Already enabled (Service 'Tarnwick' "
         "configured to start automatically on system boot (State: Stopped))\n"},
    };
    for (const Case& c : cases) {
        for (bool elevated : {false, true}) {
            FakeWindowsHost& host = host_;
            host.reset();
            host.set_elevated(elevated);
            c.setup(host);
            Outcome o = enable(c.method);
            EXPECT_EQ(o.error, "") << c.name;
            EXPECT_EQ(o.out, c.out) << c.name;
            // Every recorded call must be a read, so a startup that is already enabled writes
            // nothing.
            for (const auto& call : host.calls())
                EXPECT_THAT(call[1], testing::AnyOf("query", "queryex", "session")) << c.name;
        }
    }
}

// Without elevation, auto, registry and desktop all write the HKCU Run value through reg.exe add
// and report that target.
TEST_F(StartupTest, EnableWithTheRunKey) {
    for (const char* method : {"auto", "registry", "desktop"}) {
        FakeWindowsHost& host = host_;  // not elevated: auto means the Run key
        host.reset();
        Outcome o = enable(method);
        EXPECT_EQ(o.error, "") << method;
        EXPECT_EQ(o.out, "Startup enabled successfully (Windows Registry (HKCU Run))\nDetails: Added to " +
                             std::string(kUserRun) + " -> " + run_data_ + "\n")
            << method;
        // The whole reg.exe argument line must appear among the recorded calls, with run_data_
        // inserted as one piece including its own quotes.
        EXPECT_THAT(host.calls_of("reg.exe"),
                    testing::Contains(std::string("add ") + kUserRun + " /v Tarnwick /t REG_SZ /d " + run_data_ +
                                      " /f"));
        // The fake host stores what reg.exe add set, so the stored value must equal run_data_
        // exactly.
        EXPECT_EQ(host.run_value(kUserRun), run_data_) << method;
    }
    // A configuration file that does not exist is registered as given.
    host_.reset();
    // config_ is changed after construction, and startup() reads it on the next call. This file is
    // never written.
    config_ = dir_.path() / "nowhere.toml";
    ASSERT_EQ(enable("registry").error, "");
    // The missing file appears in the Run value as given, not in canonical form.
    EXPECT_EQ(host_.run_value(kUserRun), "\"" + current_executable() + "\" --config \"" + config_.string() + "\" run");
}

// With elevation and no service, the service method creates the service, sets its description and
// failure handling, and starts it. An existing service only has its start type switched to
// automatic before being started. Without elevation the method fails before any write.
TEST_F(StartupTest, EnableWithTheServiceMethod) {
    struct Case {
        const char* name;
        std::string method;
        bool elevated;
        std::function<void(FakeWindowsHost&)> setup;
        std::vector<std::string> writes;  // the beginnings of the calls that change something
        std::string last_line;            // of the output
        std::string error;
    };
    // {cfg} is filled in with canonical_ once the fixture exists.
    const std::string installed_line =
        "Details: Registered and started LocalSystem service 'Tarnwick' (config: {cfg})";
    const Case cases[] = {
        {"auto, elevated, nothing there", "auto", true, [](FakeWindowsHost&) {},
         {"sc.exe create", "sc.exe description", "sc.exe failure", "sc.exe failureflag", "sc.exe start Tarnwick"},
         installed_line, ""},
        {"manual service, elevated", "service", true, [](FakeWindowsHost& h) { h.add_service("Tarnwick", 3, 1); },
         {"sc.exe config Tarnwick start= auto", "sc.exe start Tarnwick"},
         "Details: Configured existing service 'Tarnwick' to start automatically on system boot and started service",
         ""},
        {"disabled service that will not start", "service", true,
         [](FakeWindowsHost& h) {
             h.add_service("Tarnwick", 4, 1);
             // A start that fails with 1058 does not turn into an error. The case still expects
             // success and the same output as a service that did start.
             h.fail("sc.exe start", 1058, "[SC] StartService FAILED 1058:\r\n\r\nThe service cannot be started.\r\n");
         },
         {"sc.exe config Tarnwick start= auto", "sc.exe start Tarnwick"},
         "Details: Configured existing service 'Tarnwick' to start automatically on system boot and started service",
         ""},
        {"manual service, not elevated", "service", false, [](FakeWindowsHost& h) { h.add_service("Tarnwick", 3, 1); },
         {}, "",
         "Configuring Windows Service 'Tarnwick' for automatic startup requires Administrator privileges.\n"
         "Please run this command from an elevated Administrator prompt."},
        {"no service, not elevated", "service", false, [](FakeWindowsHost&) {}, {}, "",
         "opening the Service Control Manager (run this from an elevated / Administrator prompt): Access is "
         "denied. (os error 5)"},
        {"config refused", "service", true,
         [](FakeWindowsHost& h) {
             h.add_service("Tarnwick", 3, 1);
             // The refused config is the only write; the error carries the tool's text, and
             // nothing after config is called.
             h.fail("sc.exe config", 5, "[SC] ChangeServiceConfig FAILED 5:\r\n\r\nAccess is denied.\r\n");
         },
         {"sc.exe config Tarnwick start= auto"}, "",
         "failed to set service to auto: [SC] ChangeServiceConfig FAILED 5: Access is denied."},
        {"config hangs", "service", true,
         [](FakeWindowsHost& h) {
             h.add_service("Tarnwick", 3, 1);
             // sc.exe config gives no answer, so this case runs under the 5 s limit that
             // LimitWhereAToolHangs sets below.
             h.hang("sc.exe config");
         },
         {"sc.exe config Tarnwick start= auto"}, "",
         "running sc.exe config start= auto: running sc.exe: no answer within 5 s; the tool was stopped"},
        {"install fails", "service", true,
         [](FakeWindowsHost& h) {
             // The failure text is given as the fourth argument, with an empty third, and it still
             // ends the error chain.
             h.fail("sc.exe create", 1072, "", "[SC] CreateService FAILED 1072:\r\n\r\nMarked for deletion.\r\n");
         },
         {"sc.exe create"}, "",
         "creating the service (already installed? try `service uninstall` first): [SC] CreateService FAILED "
         "1072: Marked for deletion."},
    };
    for (const Case& c : cases) {
        FakeWindowsHost& host = host_;
        host.reset();
        host.set_elevated(c.elevated);
        c.setup(host);
        // Created before enable and kept to the end of the loop body, so the short limit covers
        // the whole action whenever the case expects a hang.
        const LimitWhereAToolHangs limit(c.error);
        Outcome o = enable(c.method);
        EXPECT_EQ(o.error, c.error) << c.name;
        std::vector<testing::Matcher<std::string>> expected_writes;
        // Each expected write is only a beginning, so arguments such as paths and descriptions
        // need not be spelled out.
        for (const std::string& w : c.writes) expected_writes.push_back(testing::StartsWith(w));
        EXPECT_THAT(writes(), testing::ElementsAreArray(expected_writes)) << c.name;
        if (c.error.empty()) {
            std::string expected = c.last_line;
            // 5 is the length of "{cfg}", so "(config: {cfg})" becomes "(config: " + canonical_ +
            // ")".
            if (auto at = expected.find("{cfg}"); at != std::string::npos) expected.replace(at, 5, canonical_);
            // Checked with EndsWith because the install path prints a line of its own before the
            // success lines.
            EXPECT_THAT(o.out, testing::EndsWith("Startup enabled successfully (Windows Service (AutoStart))\n" +
                                                 expected + "\n"))
                << c.name;
            // On success the service must be left with start type 2, whichever way it got there.
            EXPECT_EQ(host.service("Tarnwick")["start"], 2) << c.name;
        } else {
            // A failing enable prints nothing.
            EXPECT_EQ(o.out, "") << c.name;
        }
    }
}

// Installing the service takes the file `service install` would: a
// missing one is written with the defaults first, wherever the choice
// came from; the Run value keeps naming the file as given.
TEST_F(StartupTest, TheServiceMethodWritesAMissingFileAsServiceInstallDoes) {
    // Each origin gets its own missing directory, named by the enum's number, so a file written
    // for one origin cannot satisfy the next one.
    for (ConfigOrigin origin : {ConfigOrigin::Option, ConfigOrigin::Environment, ConfigOrigin::Fallback}) {
        host_.reset();
        host_.set_elevated(true);
        config_ = dir_.path() / ("missing " + std::to_string(static_cast<int>(origin))) / "tarnwick.toml";
        origin_ = origin;
        // The parent directory is missing as well, yet the file must exist once the action is
        // done.
        Outcome o = enable("service");
        ASSERT_EQ(o.error, "") << static_cast<int>(origin);
        ASSERT_TRUE(std::filesystem::exists(config_)) << static_cast<int>(origin);
        // The note goes to the notes stream and names the path as given. The output and the
        // service's binary path name the canonical form, taken after the file was written.
        EXPECT_EQ(o.notes, "note: " + config_.string() + " not found; wrote the default configuration there\n");
        const std::string canonical = platform::canonical_file_path(config_.string());
        EXPECT_THAT(o.out, testing::EndsWith("Details: Registered and started LocalSystem service 'Tarnwick' "
                                             "(config: " + canonical + ")\n"));
        // bin_path is the command line recorded for the service, and the configuration's canonical
        // path must be part of it.
        EXPECT_THAT(host_.service("Tarnwick")["bin_path"].get<std::string>(), HasSubstr(canonical));
    }
}

// The host is not reset between the three steps, so each switch starts from what the step before
// it left.
TEST_F(StartupTest, SwitchingMethodsKeepsTheOldRegistrationUntilTheNewOneWorks) {
    // Run key to service: the Run values go once the service is in place.
    host_.set_elevated(true);
    host_.set_run_value(kUserRun, "old");
    host_.set_run_value(kMachineRun, "old");
    // Elevated, with Run values in both keys, the service is installed first. The expected output
    // begins with the install's own line before the success lines.
    Outcome o = enable("service");
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.out, "Installed and started service 'Tarnwick' (config: " + canonical_ +
                         ").\nStartup enabled successfully (Windows Service (AutoStart))\nDetails: Registered and "
                         "started LocalSystem service 'Tarnwick' (config: " +
                         canonical_ + ")\n");
    // Both Run values are gone once the service is in place.
    // ASwitchThatFailsLeavesTheOldRegistration covers the case where the service cannot be set up.
    EXPECT_EQ(host_.run_value(kUserRun), std::nullopt);
    EXPECT_EQ(host_.run_value(kMachineRun), std::nullopt);
    EXPECT_EQ(host_.service("Tarnwick")["start"], 2);

    // Service to Run key: demoted to manual after the Run value is written.
    host_.clear_calls();
    // clear_calls above leaves only this step's calls for writes() to see.
    o = enable("registry");
    ASSERT_EQ(o.error, "");
    EXPECT_THAT(o.out, HasSubstr("Startup enabled successfully (Windows Registry (HKCU Run))\n"));
    // The order is the point: the Run value is written before the service is set to manual and
    // stopped.
    EXPECT_THAT(writes(), ElementsAre("reg.exe add " + std::string(kUserRun) + " /v Tarnwick /t REG_SZ /d " +
                                          run_data_ + " /f",
                                      "sc.exe config Tarnwick start= demand", "sc.exe stop Tarnwick"));
    EXPECT_EQ(host_.service("Tarnwick")["start"], 3);
    EXPECT_EQ(host_.run_value(kUserRun), run_data_);

    // And back: the manual service is made automatic again.
    o = enable("svc");
    ASSERT_EQ(o.error, "");
    EXPECT_THAT(o.out, testing::EndsWith("Details: Configured existing service 'Tarnwick' to start automatically on "
                                         "system boot and started service\n"));
    EXPECT_EQ(host_.run_value(kUserRun), std::nullopt);
}

// Each case makes the switch fail and then checks what survives: whether the HKCU Run value still
// exists, and the service's start type, with 0 meaning no service.
TEST_F(StartupTest, ASwitchThatFailsLeavesTheOldRegistration) {
    struct Case {
        const char* name;
        std::string method;
        bool elevated;
        std::function<void(FakeWindowsHost&)> setup;
        std::string error;
        bool run_value_kept;
        int service_start;  // 0: no service
    };
    const Case cases[] = {
        {"to service, not elevated", "service", false, [](FakeWindowsHost& h) { h.set_run_value(kUserRun, "old"); },
         "opening the Service Control Manager (run this from an elevated / Administrator prompt): Access is "
         "denied. (os error 5)",
         true, 0},
        {"to service, not elevated, automatic service already there", "service", false,
         [](FakeWindowsHost& h) {
             h.set_run_value(kUserRun, "old");
             // With a Run value beside it, an automatic service does not count as already enabled,
             // unlike in EnableWhenAlreadyEnabledChangesNothing. The action still fails at the
             // Service Control Manager without elevation, and both registrations stay.
             h.add_service("Tarnwick", 2, 4);
         },
         "opening the Service Control Manager (run this from an elevated / Administrator prompt): Access is "
         "denied. (os error 5)",
         true, 2},
        {"to service, create fails", "service", true,
         [](FakeWindowsHost& h) {
             h.set_run_value(kUserRun, "old");
             h.fail("sc.exe create", 1072, "[SC] CreateService FAILED 1072:\r\n\r\nMarked for deletion.\r\n");
         },
         "creating the service (already installed? try `service uninstall` first): [SC] CreateService FAILED "
         "1072: Marked for deletion.",
         true, 0},
        {"to service, sc.exe missing", "service", true,
         [](FakeWindowsHost& h) {
             h.set_run_value(kUserRun, "old");
             h.add_service("Tarnwick", 3, 1);
             // With sc.exe missing, the error ends in the system's text for a missing file, and
             // the manual service keeps start type 3.
             h.remove_tool("sc.exe");
         },
         "running sc.exe config start= auto: running sc.exe: No such file or directory", true, 3},
        {"to the Run key, reg.exe add refused", "registry", true,
         [](FakeWindowsHost& h) {
             h.add_service("Tarnwick", 2, 4);
             // No Run value existed before and none was added, so run_value_kept is false. The
             // automatic service keeps start type 2 because the Run value could not be written.
             h.fail("reg.exe add", 1, "", "ERROR: Access is denied.\r\n");
         },
         "failed to register in Windows Run key: ERROR: Access is denied.", false, 2},
        {"to the Run key, reg.exe add hangs", "registry", true,
         [](FakeWindowsHost& h) {
             h.add_service("Tarnwick", 2, 4);
             // This case runs under the 5 s limit, and the service is not demoted when reg.exe add
             // gives no answer.
             h.hang("reg.exe add");
         },
         "running reg.exe add: running reg.exe: no answer within 5 s; the tool was stopped", false, 2},
    };
    for (const Case& c : cases) {
        FakeWindowsHost& host = host_;
        host.reset();
        host.set_elevated(c.elevated);
        c.setup(host);
        const LimitWhereAToolHangs limit(c.error);
        Outcome o = enable(c.method);
        EXPECT_EQ(o.error, c.error) << c.name;
        EXPECT_EQ(host.run_value(kUserRun).has_value(), c.run_value_kept) << c.name;
        // service() gives null JSON when no service of that name exists, which is read here as
        // start type 0.
        nlohmann::json service = host.service("Tarnwick");
        EXPECT_EQ(service.is_null() ? 0 : service["start"].get<int>(), c.service_start) << c.name;
    }
}

}  // namespace
}  // namespace tw
