// `run` reading the event log end to end: the fake event-log tool replays
// realistic Security, System, session-manager, OpenSSH and installer
// records; the agent stores their events in the chain, keeps its read
// positions across a restart and raises the brute-force alert.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "fake_tools.hpp"
#include "running_binary.hpp"
#include "storage/event_store.hpp"
#include "storage/store_fixture.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

const std::string kSessionManager = "Microsoft-Windows-TerminalServices-LocalSessionManager/Operational";

// Waits (generously) until the query gives at least one row.
bool wait_for_rows(const std::filesystem::path& db, const std::string& sql) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(db) && !query_column(db, sql).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

std::string fixture(const std::string& name) {
    return read_file(std::filesystem::path(TARNWICK_TEST_FIXTURES) / "eventlog" / name);
}

class RunEventLogTest : public testing::Test {
protected:
    RunEventLogTest() {
        write_file(config_, "[storage]\nbase_dir = " + toml_path(dir_.path() / "data") +
                                "\n\n[security.auth]\nbackfill = true\npoll_interval_seconds = 1\n\n"
                                "[security.process]\nmode = \"poll\"\n\n[security.fim]\nenabled = false\n");
        log_.set_records("Security", fixture("security.xml"));
        log_.set_records("System", fixture("system.xml"));
        log_.set_records(kSessionManager, fixture("session_manager.xml"));
        log_.set_records("OpenSSH/Operational", fixture("openssh.xml"));
        log_.set_records("Application", fixture("application.xml"));
    }

    std::vector<std::string> actions() { return query_column(db_, "SELECT action FROM events ORDER BY id"); }

    void stop(RunningBinary& agent) {
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << agent.err();
        ProcessResult verify = run_process({tarnwick_binary(), "--config", config_.string(), "verify"},
                                           {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}});
        EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
    }

    TempDir dir_;
    std::filesystem::path config_ = dir_.path() / "tarnwick.toml";
    std::filesystem::path db_ = dir_.path() / "data" / "brennock.db";
    FakeTools tools_;
    FakeEventLog log_{tools_};
};

TEST_F(RunEventLogTest, StoresMappedEventsKeepsPositionsAndRaisesBruteForce) {
    {
        RunningBinary agent({"--config", config_.string(), "run"});
        // Start-up asks each channel for its newest record first: slow on a
        // busy machine.
        ASSERT_TRUE(agent.wait_for_err("security auditing started", std::chrono::seconds(90))) << agent.err();
        // The last records of each channel, and the alert, are stored.
        for (const char* sql : {"SELECT 'yes' FROM events WHERE action = 'alert.bruteforce'",
                                "SELECT 'yes' FROM state WHERE key = 'winlog:Security' AND value = '20415'",
                                "SELECT 'yes' FROM state WHERE key = 'winlog:System' AND value = '9003'",
                                "SELECT 'yes' FROM state WHERE key = 'winlog:Application' AND value = '5502'",
                                "SELECT 'yes' FROM state WHERE key = 'winlog:OpenSSH/Operational' AND value = '74'",
                                "SELECT 'yes' FROM state WHERE key = 'winlog:" "Microsoft-Windows-TerminalServices-"
                                "LocalSessionManager/Operational' AND value = '315'"})
            ASSERT_TRUE(wait_for_rows(db_, sql)) << sql << "\n" << agent.err();
        stop(agent);
        EXPECT_THAT(agent.err(), testing::Not(HasSubstr("event log channel unavailable")));
    }

    std::map<std::string, int> counts;
    for (const std::string& a : actions()) ++counts[a];
    const std::map<std::string, int> expected = {
        {"session.start", 3},  // RDP logon, terminal session, SSH login
        {"auth.failure", 10},  // nine failed network logons and one SSH password
        {"account.user_created", 1}, {"account.group_member_added", 1},
        {"session.end", 3},    // Security logoff, terminal logoff, SSH disconnect
        {"session.disconnect", 1}, {"session.reconnect", 1},
        {"log.cleared", 2},    {"service.installed", 1},
        {"package.installed", 1}, {"package.removed", 1},
        {"alert.bruteforce", 1},
    };
    for (const auto& [action, n] : expected) EXPECT_EQ(counts[action], n) << action;

    EXPECT_THAT(query_column(db_, "SELECT message FROM events WHERE action IN ('log.cleared', 'service.installed', "
                            "'package.installed') ORDER BY message"),
                ElementsAre("Installed 7-Zip 23.01 (x64 edition) 23.01.00.0",
                            "Service installed: PSEXESVC (%SystemRoot%\\PSEXESVC.exe)",
                            "Windows Security log was CLEARED by CORP\\bob",
                            "Windows event log 'Application' was cleared by CORP\\bob"));
    EXPECT_THAT(query_column(db_, "SELECT message FROM events WHERE action = 'alert.bruteforce'"),
                ElementsAre(HasSubstr("Brute force from 198.51.100.23")));
    // The logons opened sessions: RDP from the Security log, the terminal
    // session and the SSH login, each with its own keys.
    EXPECT_THAT(query_column(db_, "SELECT user || ' ' || protocol FROM sessions ORDER BY user"),
                ElementsAre("CORP\\bob rdp", "CORP\\carol rdp", "alice ssh"));

    // A restart reads on from the stored positions: only the new record.
    log_.set_records("Security", fixture("security.xml") +
                                     "<Event><System><Provider Name='Microsoft-Windows-Security-Auditing'/>"
                                     "<EventID>4624</EventID><TimeCreated SystemTime='@NOW@'/>"
                                     "<EventRecordID>20416</EventRecordID><Channel>Security</Channel></System>"
                                     "<EventData><Data Name='TargetUserName'>dave</Data>"
                                     "<Data Name='LogonType'>7</Data></EventData></Event>");
    const std::size_t stored_before = actions().size();
    {
        RunningBinary agent({"--config", config_.string(), "run"});
        ASSERT_TRUE(wait_for_rows(db_, "SELECT 'yes' FROM events WHERE action = 'auth.unlock'")) << agent.err();
        ASSERT_TRUE(wait_for_rows(db_, "SELECT 'yes' FROM state WHERE key = 'winlog:Security' AND value = '20416'"));
        stop(agent);
    }
    std::map<std::string, int> after;
    for (const std::string& a : actions()) ++after[a];
    for (const auto& [action, n] : expected) EXPECT_EQ(after[action], n) << action << " read twice";
    EXPECT_EQ(after["auth.unlock"], 1);
    EXPECT_GT(actions().size(), stored_before);
}

}  // namespace
}  // namespace tw
