#include "cli/entry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "cli/entry_fixture.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "running_binary.hpp"
#include "storage/store_fixture.hpp"
#include "support/service_dispatch.hpp"
#include "support/service_manager_lock.hpp"
#include "test_support.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using testing::HasSubstr;

TEST(ExitCode, ErrorChainIsOneLineAndExitCodeTwo) {
    std::ostringstream err;
    int code = exit_code_of(
        [] {
            with_context("a", [] { with_context("b", [] { throw Error("c"); }); });
            return 0;
        },
        err);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err.str(), "error: a: b: c\n");

    std::ostringstream quiet;
    EXPECT_EQ(exit_code_of([] { return 1; }, quiet), 1);
    EXPECT_EQ(quiet.str(), "");
}

TEST_F(EntryTest, RunStopsInOrderAfterTwoInterrupts) {
    // A second interrupt sent before the first was handled merges with it, so
    // it is sent once the first warning shows. The agent stops within
    // moments of the first: should it have ended before the second was sent,
    // or its signal thread have logged the second only after the stop (or
    // not before the process ended), the scenario is repeated.
    const std::string warning = " WARN shutdown signal received, finishing current cycle then exiting\n";
    constexpr int kAttempts = 10;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        RunningBinary agent({"--config", config_.string(), "run"});
        ASSERT_TRUE(agent.wait_for_err("Tarnwick starting")) << agent.err();
        agent.interrupt();
        ASSERT_TRUE(agent.wait_for_err("shutdown signal received")) << agent.err();
        if (!agent.alive()) continue;
        agent.interrupt();
        const int code = agent.finish();
        const std::string& err = agent.err();
        const bool both_before_the_stop =
            count_of(err, warning) == 2 && err.rfind(warning) < err.find(" INFO Tarnwick stopped");
        if (code == 0 && !both_before_the_stop && attempt < kAttempts) continue;

        EXPECT_EQ(code, 0);
        EXPECT_EQ(count_of(err, warning), 2u) << err;
        EXPECT_THAT(err, HasSubstr(" INFO Tarnwick starting version=0.1.7 server="));
        EXPECT_THAT(err, HasSubstr(" config=" + config_.string() + "\n"));
        EXPECT_THAT(err, HasSubstr(" INFO security auditing disabled (security.enabled = false)\n"));
        EXPECT_LT(err.rfind("shutdown signal received"), err.find("Tarnwick stopped"));
        EXPECT_TRUE(err.ends_with(" INFO Tarnwick stopped\n")) << err;
        EXPECT_EQ(agent.out(), "");
        return;
    }
    FAIL() << "the agent ended before a second interrupt could be sent";
}

TEST_F(EntryTest, NoCommandRunsTheAgent) {
    RunningBinary agent({"-c", config_.string()});
    ASSERT_TRUE(agent.wait_for_err("Tarnwick starting")) << agent.err();
    agent.interrupt();
    EXPECT_EQ(agent.finish(), 0);
    EXPECT_EQ(count_of(agent.err(), "shutdown signal received"), 1u);
    EXPECT_TRUE(agent.err().ends_with(" INFO Tarnwick stopped\n")) << agent.err();
}

TEST_F(EntryTest, RunWritesTheDefaultFileWhenMissing) {
    auto missing = dir_.path() / "new" / "tarnwick.toml";
    // The default file keeps security auditing on; its store goes to the
    // temporary directory, not the working directory.
    RunningBinary agent({"run", "--config", missing.string()},
                        {.environment = {{"TARNWICK_STORAGE_DIR", (dir_.path() / "data").string()}}});
    ASSERT_TRUE(agent.wait_for_err("Tarnwick starting")) << agent.err();
    agent.interrupt();
    EXPECT_EQ(agent.finish(), 0);
    EXPECT_TRUE(std::filesystem::exists(missing));
    // It says where, before the agent starts.
    const std::string written = " INFO configuration file not found; wrote the default one path=" + missing.string() + "\n";
    EXPECT_THAT(agent.err(), HasSubstr(written));
    EXPECT_LT(agent.err().find(written), agent.err().find("Tarnwick starting"));
}

TEST_F(EntryTest, VersionHelpAndUsageErrors) {
    ProcessResult version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "tarnwick 0.1.7\n");

    ProcessResult help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_THAT(help.out, HasSubstr("Server flight recorder"));
    EXPECT_THAT(help.out, testing::Not(HasSubstr("service-run")));

    ProcessResult search_help = run({"search", "--help"});
    EXPECT_EQ(search_help.exit_code, 0);
    EXPECT_THAT(search_help.out, HasSubstr("NDJSON output"));

    for (const auto& args : std::vector<std::vector<std::string>>{
             {"frobnicate"}, {"search", "--limit", "-1"}, {"diff"}, {"search", "--version"}}) {
        ProcessResult bad = run(args);
        EXPECT_EQ(bad.exit_code, 2) << testing::PrintToString(args);
        EXPECT_THAT(bad.err, HasSubstr("error: "));
        EXPECT_EQ(bad.out, "");
    }

    ProcessResult startup = run({"startup"});
    EXPECT_EQ(startup.exit_code, 2);
    EXPECT_THAT(startup.err, HasSubstr("Usage: tarnwick startup"));
}

TEST_F(EntryTest, ServiceRunFromAConsoleFailsWithTheConnectionContext) {
    const ServiceManagerLock lock;
    ProcessResult r = run({"--config", config_.string(), "service-run"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "error: connecting to the Service Control Manager (`service-run` is only meant to be launched by "
              "Windows; use `run` interactively): " + service_dispatcher_outside_manager_text() + "\n");
    // The service logs to its file alone; the log directory is made first.
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "data" / "logs"));
}

// A service whose logs folder cannot be made (here a file stands where a
// folder on its path belongs) logs beside its configuration file, and
// says there why, before it reaches the service manager.
TEST_F(EntryTest, AServiceWhoseLogsFolderCannotBeMadeLogsBesideItsConfigurationFile) {
    const ServiceManagerLock lock;
    write_file(dir_.path() / "blocked", "a file where a folder belongs");
    const std::string logs = (dir_.path() / "blocked" / "logs").string();
    write_file(config_, "[storage]\nbase_dir = " + toml_path(dir_.path() / "data") +
                            "\nlogs_dir = " + toml_path(dir_.path() / "blocked" / "logs") +
                            "\n\n[security]\nenabled = false\n");
    ProcessResult r = run({"--config", config_.string(), "service-run"});
    EXPECT_EQ(r.exit_code, 2);
    const std::filesystem::path beside = dir_.path() / "tarnwick.log";
    ASSERT_TRUE(std::filesystem::exists(beside)) << r.err;
    EXPECT_THAT(read_file(beside), HasSubstr(" ERROR folder cannot be created; waiting for it folder=" + logs +
                                             " for=log error=creating " + logs + ": "));
}

// On Windows the store the default file at that path would keep ("data"
// beside it); POSIX keeps the Windows data folder's text.
TEST_F(EntryTest, QueryCommandWithoutConfigFileLooksForTheDefaultStore) {
    auto missing = (dir_.path() / "missing.toml").string();
    const std::filesystem::path base =
        platform::kWindowsPaths ? dir_.path() / "data" : platform::path_from_utf8(platform::kProgramDataDir);
    const std::string default_store = platform::utf8_from_path(base / "brennock.db");
    ProcessResult search = run({"--config", missing, "search", "user=bob"});
    EXPECT_EQ(search.exit_code, 2);
    EXPECT_EQ(search.err, "note: " + missing + " not found; using defaults\n"
                          "error: no event store at " + default_store + " \u2014 start the agent "
                          "first (`tarnwick run`), or pass the same --config the service uses\n");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// A relative path in the file is read in the file's folder: the agent
// started in one folder with the file named relatively, and the commands
// started in another, use the one store beside the file.
TEST_F(EntryTest, AgentAndCommandsStartedElsewhereUseTheStoreBesideTheFile) {
    const auto conf = dir_.path() / "conf";
    write_file(conf / "tarnwick.toml",
               "[storage]\nbase_dir = \"data\"\n\n[security.auth]\nenabled = false\n\n[security.process]\n"
               "enabled = false\n\n[security.fim]\nenabled = false\n");
    const auto store = conf / "data" / "brennock.db";
    const auto agent_folder = dir_.path() / "agent";
    const auto admin_folder = dir_.path() / "admin";
    std::filesystem::create_directories(agent_folder);
    std::filesystem::create_directories(admin_folder);
    {
        ScopedWorkingDirectory cwd(agent_folder);
        RunningBinary agent({"--config", (std::filesystem::path("..") / "conf" / "tarnwick.toml").string(), "run"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto started = [&] {
            try {
                return !query_column(store, "SELECT action FROM events WHERE action = 'agent.started'").empty();
            } catch (const std::exception&) {
                return false;  // not created yet
            }
        };
        while (!started() && agent.alive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << agent.err();
        ASSERT_TRUE(started()) << agent.err();
        // The log names the file by its absolute path.
        EXPECT_THAT(agent.err(), HasSubstr(" config=" + (conf / "tarnwick.toml").string() + "\n"));
    }
    EXPECT_FALSE(std::filesystem::exists(agent_folder / "data"));

    ScopedWorkingDirectory cwd(admin_folder);
    const std::string config = (conf / "tarnwick.toml").string();
    ProcessResult search = run({"--config", config, "search", "action=agent.started", "--json"});
    EXPECT_EQ(search.exit_code, 0) << search.err;
    EXPECT_THAT(search.out, HasSubstr("\"action\":\"agent.started\""));
    ProcessResult verify = run({"--config", config, "verify"});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
    EXPECT_FALSE(std::filesystem::exists(admin_folder / "data"));
}

// BRENNOCK_CONFIG set to the empty text names the empty path: no file is
// looked for anywhere else.
TEST_F(EntryTest, EmptyConfigurationVariableNamesTheEmptyPath) {
    ScopedWorkingDirectory cwd(dir_.path());
    write_file(dir_.path() / "config" / "tarnwick.toml", "[server]\nname = \"not this one\"\n");
    write_file(dir_.path() / "tarnwick.toml", "[server]\nname = \"nor this one\"\n");
    ProcessResult r = run_process({tarnwick_binary(), "verify"},
                                  {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}, {"BRENNOCK_CONFIG", ""}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("note:  not found; using defaults\n")) << r.err;
}

TEST_F(EntryTest, VerifyExitCodesFollowTheChain) {
    ProcessResult missing = run({"--config", config_.string(), "verify"});
    EXPECT_EQ(missing.exit_code, 2) << missing.err;

    {
        EventStore store = open_event_store(dir_.path() / "data" / "brennock.db");
        std::vector<Event> events{sample_event("one"), sample_event("two", std::chrono::seconds(1))};
        append_events(store, events);
    }
    ProcessResult intact = run({"--config", config_.string(), "verify"});
    EXPECT_EQ(intact.exit_code, 0) << intact.out << intact.err;

    {
        EventStore store = open_event_store(dir_.path() / "data" / "brennock.db");
        store.conn.exec("UPDATE events SET message = 'edited' WHERE id = 1");
    }
    ProcessResult altered = run({"--config", config_.string(), "verify"});
    EXPECT_EQ(altered.exit_code, 1) << altered.out << altered.err;
}

TEST_F(EntryTest, MalformedConfigurationStopsEveryCommandBeforeItsWork) {
    write_file(config_, "[monitoring]\nnormal_interval_seconds = -5\n");
    // (`service uninstall` reads no configuration: it is tested with the
    // service commands.)
    for (const auto& command : std::vector<std::string>{"run", "doctor"}) {
        std::vector<std::string> args{"--config", config_.string(), command};
        ProcessResult r = run(args);
        EXPECT_EQ(r.exit_code, 2) << command;
        EXPECT_TRUE(r.err.starts_with("error: parsing config file " + config_.string() + ": ")) << r.err;
        EXPECT_EQ(count_of(r.err, "error: "), 1u);
    }
}

// Keys nested tens of thousands of levels deep used to overflow the stack
// inside the TOML library (SIGSEGV).
TEST_F(EntryTest, DeeplyNestedConfigurationIsAClearErrorForEveryCommand) {
    std::string key = "a";
    for (int i = 1; i < 50000; ++i) key += ".a";
    for (const std::string& toml : {"[" + key + "]\n", key + " = 1\n"}) {
        write_file(config_, toml);
        for (const char* command : {"run", "verify"}) {
            SCOPED_TRACE(command);
            ProcessResult r = run_bounded({"--config", config_.string(), command});
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_TRUE(r.err.starts_with("error: parsing config file " + config_.string() +
                                          ": TOML parse error at line 1, column "))
                << r.err.substr(0, 300);
            EXPECT_TRUE(r.err.ends_with("\nkeys, tables and arrays may be nested at most 128 levels deep\n"))
                << r.err.substr(r.err.size() > 300 ? r.err.size() - 300 : 0);
        }
    }
}

// The three bytes of U+FEBF alone make the TOML library reach code its
// compiler assumes unreachable; the reader refuses them first.
TEST_F(EntryTest, CharacterTheTomlLibraryMisjudgesIsAClearError) {
    write_file(config_, "\xEF\xBA\xBF");
    ProcessResult r = run({"--config", config_.string(), "verify"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: parsing config file " + config_.string() +
                         ": TOML parse error at line 1, column 1\n"
                         "  |\n"
                         "1 | \xEF\xBA\xBF\n"
                         "  | ^\n"
                         "unexpected character U+FEBF: outside strings and comments only ASCII characters may be "
                         "written\n");

    // A bare key running into such a character in a table header.
    write_file(config_, "[server]\n[a\u00e9]\n");
    r = run({"--config", config_.string(), "verify"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: parsing config file " + config_.string() +
                         ": TOML parse error at line 2, column 3\n"
                         "  |\n"
                         "2 | [a\u00e9]\n"
                         "  |   ^\n"
                         "unexpected character U+00E9: outside strings and comments only ASCII characters may be "
                         "written\n");
}

// Shapes the TOML library reads without checking what it assumes of them
// (what it then does is undefined) stop every command with a clear error
// before the library sees the file.
TEST_F(EntryTest, ShapesTheTomlLibraryReadsWithoutCheckingAreAClearError) {
    const std::string after_t = "expected a time after the date and 'T' (as in 1979-05-27T07:32:00), saw ':'";
    const std::string multi_line_key = "a multi-line string cannot be a key";
    struct Case {
        std::string toml;
        const char* position;  // the error's first line
        std::string message;
    };
    const Case cases[] = {
        {"x = [1979-05-27 0#\n", "line 1, column 18",
         "expected a time after the date and blank (as in 1979-05-27 07:32:00), saw '#'"},
        {"x=1979-05-27T:\n", "line 1, column 14", after_t},
        {"x = [1979-05-27T:00]\n", "line 1, column 17", after_t},
        {"x = {a = 1979-05-27T:}\n", "line 1, column 21", after_t},
        {"\"\"\"\\\u00e9", "line 1, column 1", multi_line_key},
        {"[\"\"\"\\\u00e9\"\"\"]\n", "line 1, column 2", multi_line_key},
        {"a.\"\"\"\\\u00e9\"\"\" = 1\n", "line 1, column 3", multi_line_key},
        {"x = {\"\"\"\\\u00e9\"\"\" = 1}\n", "line 1, column 6", multi_line_key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        write_file(config_, c.toml);
        const ProcessResult r = run({"--config", config_.string(), "verify"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.err.starts_with("error: parsing config file " + config_.string() + ": TOML parse error at " +
                                      c.position + "\n"))
            << r.err;
        EXPECT_TRUE(r.err.ends_with("\n" + c.message + "\n")) << r.err;
    }
}

}  // namespace
}  // namespace tw
