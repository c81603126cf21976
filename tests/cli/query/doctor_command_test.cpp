#include "cli/query/doctor_command.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/query/query_fixture.hpp"
#include "core/folder_wait.hpp"
#include "fake_tools.hpp"
#include "platform/os_description.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "storage/agent_state.hpp"
#include "storage/store_lock.hpp"
#include "storage/store_fixture.hpp"
#include "system_expectations.hpp"

namespace tw::cli {
namespace {

using testing::HasSubstr;

// wevtutil as on a server without the OpenSSH server: every other channel
// is readable. auditpol reports process-creation auditing as on.
FakeToolBehaviour event_log_readable() {
    return {.exit_code = 1,
            .cases = {{.leading_args = {"gli", "Security"}},
                      {.leading_args = {"qe", "OpenSSH/Operational"}, .answer = {.exit_code = 15007}},
                      {.leading_args = {"qe"}}}};
}

class DoctorTest : public QueryTest {
protected:
    DoctorTest() {
        config_.security.fim.paths = {hosts_, ssh_, missing_};
        std::filesystem::create_directories(dir_.path() / "home" / "alice" / ".ssh");
        std::filesystem::create_directories(dir_.path() / "home" / "bob" / ".ssh");
        write_file(dir_.path() / "etc" / "hosts", "127.0.0.1 localhost\n");
    }

    std::string doctor() {
        std::ostringstream out;
        EXPECT_EQ(cmd_doctor(config_, "/etc/tarnwick/tarnwick.toml", QueryIo{out, out, clock_}), 0);
        return out.str();
    }

    std::string title() const { return "Tarnwick 0.1.7 \u2014 " + platform::os_description() + "\n"; }

    // An agent runs on the store: it holds the store's lock, as `run`
    // does, until the test ends.
    StoreLock& agent_runs() {
        if (!lock_) {
            std::filesystem::create_directories(db_path().parent_path());
            std::optional<platform::ExclusiveFileLock> held =
                platform::ExclusiveFileLock::try_acquire(store_lock_path(db_path()));
            EXPECT_TRUE(held);
            lock_.emplace(std::move(*held));
        }
        return *lock_;
    }

    // Watched path patterns in the system's own form.
    const std::string hosts_ = (dir_.path() / "etc" / "hosts").string();
    const std::string ssh_ = (dir_.path() / "home" / "*" / ".ssh").string();
    const std::string missing_ = (dir_.path() / "missing").string();
    FakeTools tools_;
    std::optional<StoreLock> lock_;
};

TEST_F(DoctorTest, CleanHostWithTheAgentRunning) {
    tools_.add("wevtutil", event_log_readable());
    tools_.add("auditpol", {.out = "HOST,System,Process Creation,{0CCE922B},Success\n"});
    add(event_at(Category::Agent, "agent.started", "started", kQueryNow));
    set_state(writer().conn, kStateLastAlive, "2026-03-14T11:59:00.5+00:00");
    agent_runs();
    config_.forward.ndjson.enabled = true;
    config_.forward.syslog.enabled = true;
    config_.forward.syslog.address = "udp://10.0.0.5:514";
    config_.notification.email.enabled = true;

    EXPECT_EQ(doctor(), title() +
                            "\n"
                            "Configuration (/etc/tarnwick/tarnwick.toml)\n"
                            "  \u2713 configuration\n"
                            "  \u2713 running with administrative privileges\n"
                            "\n"
                            "Event store\n"
                            "  \u2713 " + db_path().string() + " (1 events)\n"
                            "  \u2713 agent heartbeat: 2026-03-14T11:59:00.5+00:00\n"
                            "\n"
                            "Access & command auditing\n"
                            "  \u2713 event log: Security\n"
                            "  \u2713 event log: System\n"
                            "  \u2713 event log: Microsoft-Windows-TerminalServices-LocalSessionManager/Operational\n"
                            "  - event log: OpenSSH/Operational: not present on this host (fine if OpenSSH Server isn't installed)\n"
                            "  \u2713 event log: Application\n"
                            "  \u2713 process creation auditing (Security 4688) enabled\n"
                            "\n"
                            "File integrity monitoring\n"
                            "  \u2713 " + hosts_ + " (1 path)\n"
                            "  \u2713 " + ssh_ + " (2 paths)\n"
                            "  - " + missing_ + " (not present on this host)\n"
                            "\n"
                            "Outputs\n"
                            "  - notifications: console, email (alerts at or above 'high')\n"
                            "  - forwarding: ndjson file syslog udp://10.0.0.5:514\n");
}

TEST_F(DoctorTest, HostWithGaps) {
    // No tools at all, a store that a running agent has not written yet,
    // a configuration with two warnings, monitoring of files off and
    // nothing forwarded.
    tools_.hide("wevtutil");
    tools_.hide("auditpol");
    writer();
    agent_runs();
    config_.notification.min_alert_severity = "urgent";
    config_.notification.webhook.enabled = true;
    config_.security.rules.custom.resize(1);
    config_.security.fim.enabled = false;

    const std::string report = doctor();
    EXPECT_THAT(report, HasSubstr("\n"
                                  "  \u2717 configuration\n"
                                  "      \u2192 notification.min_alert_severity 'urgent' is not one of "
                                  "info/low/medium/high/critical; using 'high'\n"
                                  "      \u2192 a [[security.rules.custom]] entry has no id and will be ignored\n"
                                  "  \u2717 running with administrative privileges\n"
                                  "      \u2192 run as Administrator / install as a service (LocalSystem) to read the "
                                  "Security log\n"));
    EXPECT_THAT(report, HasSubstr("  \u2713 " + db_path().string() + " (0 events)\n"
                                  "  \u2717 agent heartbeat: never\n"
                                  "      \u2192 the agent hasn't written a heartbeat yet \u2014 is the service running?\n"));
    EXPECT_THAT(report, HasSubstr("  \u2717 event log: Security\n      \u2192 running wevtutil"));
    EXPECT_THAT(report, HasSubstr("  - event log: OpenSSH/Operational: running wevtutil"));
    EXPECT_THAT(report, HasSubstr("  \u2717 process creation auditing (Security 4688) enabled\n"
                                  "      \u2192 optional but recommended \u2014 catches every process, even sub-second "
                                  "ones:\n"
                                  "        auditpol /set /subcategory:{0CCE922B-69AE-11D9-BED3-505054503030} "
                                  "/success:enable\n"
                                  "        and enable GPO 'Include command line in process creation events'. Without "
                                  "it, processes are polled.\n"));
    EXPECT_THAT(report, HasSubstr("File integrity monitoring\n"
                                  "  - disabled (security.fim.enabled = false)\n"
                                  "  \u2713 " + hosts_ + " (1 path)\n"));
    EXPECT_THAT(report, testing::EndsWith("Outputs\n"
                                          "  - notifications: console, webhook (alerts at or above 'urgent')\n"
                                          "  - forwarding: \n"
                                          "      \u2192 consider forwarding off-box: someone with root can delete the "
                                          "local store, but not what already left the host\n"));
}

// A monitor stopped by an error is a gap: a cross and its advice, and the
// watched paths without a tick. Once it runs again, the ticks are back.
TEST_F(DoctorTest, StoppedFileMonitorIsAGap) {
    set_state(writer().conn, kStateFimStopped, "2026-03-14T11:58:00+00:00");
    agent_runs();
    EXPECT_THAT(doctor(), HasSubstr("File integrity monitoring\n"
                                    "  \u2717 file integrity monitoring stopped at 2026-03-14T11:58:00+00:00\n"
                                    "      \u2192 changes to watched files are not recorded until it runs again; the "
                                    "agent log says why (\"file integrity monitoring stopped\") and when it restarts\n"
                                    "  - " + hosts_ + " (1 path), not monitored while stopped\n"
                                    "  - " + ssh_ + " (2 paths), not monitored while stopped\n"
                                    "  - " + missing_ + " (not present on this host)\n"));

    set_state(writer().conn, kStateFimStopped, "");
    const std::string running = doctor();
    EXPECT_THAT(running, testing::Not(HasSubstr("stopped")));
    EXPECT_THAT(running, HasSubstr("  \u2713 " + hosts_ + " (1 path)\n"));
}

// An audit source the running agent could not start is a gap until it
// runs: a cross with since when, why and what becomes of its events, in
// its section; the watched paths lose their ticks while the monitor does
// not run. A mark an agent that is gone left says nothing.
TEST_F(DoctorTest, SourcesTheRunningAgentCannotStartAreGaps) {
    tools_.add("wevtutil", event_log_readable());
    tools_.add("auditpol", {.out = "HOST,System,Process Creation,{0CCE922B},Success\n"});
    const std::string since = "2026-03-14T11:58:00+00:00";
    set_state(writer().conn, source_not_running_key("eventlog"),
              since + ": reading event log position: database disk image is malformed");
    set_state(writer().conn, source_not_running_key("procpoll"), since + ": spawning thread audit-procpoll: no room");
    set_state(writer().conn, source_not_running_key("fim"),
              since + ": creating event store schema: database or disk is full");
    set_state(writer().conn, kStateLastAlive, "2026-03-14T11:59:00+00:00");
    EXPECT_THAT(doctor(), testing::Not(HasSubstr("not running since")));

    agent_runs();
    const std::string report = doctor();
    EXPECT_THAT(report,
                HasSubstr("  \u2713 process creation auditing (Security 4688) enabled\n"
                          "  \u2717 event log reading not running since " + since + "\n"
                          "      \u2192 reading event log position: database disk image is malformed\n"
                          "      \u2192 it could not be started; the agent tries again on its own (after a minute, then "
                          "less often, up to every fifteen minutes); the records written meanwhile are read once it "
                          "runs (while the event log still holds them)\n"
                          "  \u2717 process table polling not running since " + since + "\n"
                          "      \u2192 spawning thread audit-procpoll: no room\n"
                          "      \u2192 it could not be started; the agent tries again on its own (after a minute, then "
                          "less often, up to every fifteen minutes); processes started meanwhile are not recorded\n"
                          "\n"));
    EXPECT_THAT(report,
                HasSubstr("File integrity monitoring\n"
                          "  \u2717 file integrity monitoring not running since " + since + "\n"
                          "      \u2192 creating event store schema: database or disk is full\n"
                          "      \u2192 it could not be started; the agent tries again on its own (after a minute, then "
                          "less often, up to every fifteen minutes); changes made meanwhile are found by its first scan "
                          "once it runs\n"
                          "  - " + hosts_ + " (1 path), not monitored until monitoring runs\n"
                          "  - " + ssh_ + " (2 paths), not monitored until monitoring runs\n"));

    for (const char* label : {"eventlog", "procpoll", "fim"}) set_state(writer().conn, source_not_running_key(label), "");
    const std::string running = doctor();
    EXPECT_THAT(running, testing::Not(HasSubstr("not running")));
    EXPECT_THAT(running, HasSubstr("  \u2713 " + hosts_ + " (1 path)\n"));
}

// The heartbeat tells whether anything is being recorded: one older than
// three heartbeat intervals is a gap, whatever else the store says.
TEST_F(DoctorTest, HeartbeatOlderThanThreeIntervalsIsAGap) {
    const std::string stale =
        "      \u2192 older than 3 heartbeat intervals (3m 0s): nothing is being recorded \u2014 is the service "
        "running, and can it write the store?\n";
    struct Case {
        const char* value;
        std::string advice;  // none for a tick
    };
    const Case cases[] = {
        {"2026-03-14T11:59:30+00:00", ""},
        {"2026-03-14T11:57:00+00:00", ""},  // exactly three intervals
        {"2026-03-14T11:56:59.5+00:00", stale},
        {"2026-03-13T23:00:00Z", stale},
        {"soon", "      \u2192 not a time: the agent did not write it\n"},
    };
    agent_runs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        set_state(writer().conn, kStateLastAlive, c.value);
        const std::string line = std::string(c.advice.empty() ? "  \u2713" : "  \u2717") + " agent heartbeat: " + c.value + "\n";
        EXPECT_THAT(doctor(), HasSubstr(line + c.advice + "\n"));
    }
}

// Security auditing that holds the store but cannot start is a gap: a
// cross with the time since which nothing is recorded and the reason, and
// the watched paths without a tick. Once it records, both are gone.
TEST_F(DoctorTest, SecurityAuditingThatCannotStartIsAGap) {
    set_state(writer().conn, kStateLastAlive, "2026-03-14T11:59:30+00:00");
    StoreLock& lock = agent_runs();
    note_not_recording(lock, kQueryNow - std::chrono::minutes(5), "database or disk is full");

    const std::string report = doctor();
    EXPECT_THAT(report, HasSubstr("  \u2713 agent heartbeat: 2026-03-14T11:59:30+00:00\n"
                                  "  \u2717 not recording since 2026-03-14T11:55:00+00:00\n"
                                  "      \u2192 database or disk is full\n"
                                  "      \u2192 security auditing could not start; the agent tries again on its own "
                                  "(after a minute, then less often, up to every fifteen minutes) and reports the gap "
                                  "once it records again\n"
                                  "\n"));
    EXPECT_THAT(report, HasSubstr("File integrity monitoring\n"
                                  "  - " + hosts_ + " (1 path), not monitored while security auditing is not running\n"
                                  "  - " + ssh_ + " (2 paths), not monitored while security auditing is not running\n"
                                  "  - " + missing_ + " (not present on this host)\n"));

    note_recording(lock);
    const std::string recording = doctor();
    EXPECT_THAT(recording, testing::Not(HasSubstr("not recording")));
    EXPECT_THAT(recording, HasSubstr("  \u2713 " + hosts_ + " (1 path)\n"));
}

// The running agent's pipeline cannot commit (a full disk, a failing or
// read-only store file): a gap, with since when, why, how many events
// wait in memory and how many were lost. Its next commit clears it.
TEST_F(DoctorTest, StoreRefusingTheRunningAgentsWritesIsAGap) {
    set_state(writer().conn, kStateLastAlive, "2026-03-14T11:59:30+00:00");
    StoreLock& lock = agent_runs();
    const std::string held =
        "      \u2192 the agent runs, but what it records cannot be committed: {} events wait in memory and are "
        "written once the store takes them (beyond 20000 they are dropped and counted)";
    struct Case {
        std::string reason;
        std::uint64_t held;
        std::uint64_t lost;
        std::string advice;
    };
    const Case cases[] = {
        {"full: the disk holding the store has no room left (database or disk is full)", 120, 0,
         fmt::format(fmt::runtime(held), 120) + "\n"},
        {"busy: another program holds the store's write lock (database is locked)", 7, 0,
         fmt::format(fmt::runtime(held), 7) + "\n"},
        {"read-only: the store may not be written (attempt to write a readonly database)", 20000, 3512,
         fmt::format(fmt::runtime(held), 20000) +
             "; 3512 events are lost so far, to be reported as \"agent.events_lost\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        note_not_committing(lock, kQueryNow - std::chrono::minutes(2), c.reason, c.held, c.lost);
        const std::string report = doctor();
        EXPECT_THAT(report, HasSubstr("  \u2713 agent heartbeat: 2026-03-14T11:59:30+00:00\n"
                                      "  \u2717 not recording since 2026-03-14T11:58:00+00:00\n"
                                      "      \u2192 " + c.reason + "\n" + c.advice + "\n"));
        EXPECT_THAT(report, HasSubstr("  - " + hosts_ + " (1 path), not monitored while security auditing is not "
                                      "running\n"));
    }

    note_recording(lock);
    EXPECT_THAT(doctor(), testing::Not(HasSubstr("not recording")));
}

// With no agent holding the store nothing is recorded, whatever its last
// heartbeat or a note that a killed agent left in the lock file say; the
// marks the last agent left tell when it ran.
TEST_F(DoctorTest, NoAgentRunningIsAGapWhateverItsMarksSay) {
    writer();
    write_file(store_lock_path(db_path()),
               "4242\nnot recording since 2026-03-14T11:00:00+00:00: database or disk is full\n");
    struct Case {
        const char* name;
        std::optional<std::string> clean_stop;
        std::optional<std::string> last_alive;
        std::string title;
    };
    const Case cases[] = {
        {"stopped", "2026-03-14T11:58:10+00:00", "2026-03-14T11:58:00+00:00",
         "no agent is running (the last one stopped at 2026-03-14T11:58:10+00:00)"},
        {"killed", "", "2026-03-14T11:59:30+00:00",
         "no agent is running (the last one was last alive at 2026-03-14T11:59:30+00:00 and did not stop cleanly)"},
        {"killed before its first heartbeat", "", std::nullopt,
         "no agent is running (the last one did not stop cleanly)"},
        {"never ran", std::nullopt, std::nullopt, "no agent is running (none has recorded into this store yet)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writer().conn.exec("DELETE FROM state");
        if (c.clean_stop) set_state(writer().conn, kStateCleanStop, *c.clean_stop);
        if (c.last_alive) set_state(writer().conn, kStateLastAlive, *c.last_alive);
        const std::string report = doctor();
        EXPECT_THAT(report, HasSubstr("Event store\n"
                                      "  \u2713 " + db_path().string() + " (0 events)\n"
                                      "  \u2717 " + c.title + "\n"
                                      "      \u2192 nothing is being recorded: start the service, or `tarnwick run` "
                                      "with the same configuration\n"
                                      "\n"));
        EXPECT_THAT(report, testing::Not(HasSubstr("heartbeat")));
        EXPECT_THAT(report, testing::Not(HasSubstr("not recording")));
        EXPECT_THAT(report, HasSubstr("  - " + hosts_ + " (1 path), not monitored while no agent is running\n"));
    }
    // Asking took no lock and wrote nothing.
    EXPECT_EQ(read_file(store_lock_path(db_path())),
              "4242\nnot recording since 2026-03-14T11:00:00+00:00: database or disk is full\n");
    EXPECT_TRUE(platform::ExclusiveFileLock::try_acquire(store_lock_path(db_path())));
}

// "Not found" means that no file is there; a store that is there but
// cannot be opened is shown with the reason.
TEST_F(DoctorTest, StoreThatCannotBeOpenedIsShownWithItsReason) {
    std::filesystem::create_directories(db_path());
    const std::string report = doctor();
    EXPECT_THAT(report, HasSubstr("Event store\n"
                                  "  \u2717 " + db_path().string() + " cannot be read\n"
                                  "      \u2192 event store " + db_path().string() +
                                  " is not a regular file (it is a directory); refusing to open it\n"));
    EXPECT_THAT(report, testing::Not(HasSubstr(db_path().string() + " not found")));
}

// A damaged database file is a finding of the store's section, right after
// the event count.
TEST_F(DoctorTest, DamagedStoreIsShown) {
    add(event_at(Category::Agent, "agent.started", "started", kQueryNow));
    set_state(writer().conn, kStateLastAlive, "2026-03-14T11:59:00.5+00:00");
    agent_runs();
    break_page(db_path(), root_page_of("idx_events_ts"));

    const std::string report = doctor();
    EXPECT_THAT(report, HasSubstr("  \u2717 store damaged: "));
    const std::size_t damaged = report.find("\u2717 store damaged: ");
    // (Counting may need the damaged index: it then counts as 0.)
    EXPECT_LT(report.find("  \u2713 " + db_path().string() + " ("), damaged);
    EXPECT_THAT(report.substr(damaged), testing::StartsWith(
        report.substr(damaged, report.find('\n', damaged) - damaged) +
        "\n      \u2192 the database file is damaged (a disk fault, or an edit outside the agent): keep a copy of "
        "it, and run `tarnwick verify` to see which events are still intact\n"
        "  \u2713 agent heartbeat: 2026-03-14T11:59:00.5+00:00\n"));
}

// A file that is there but cannot be read as a store is damaged, not
// missing: starting the agent would not help.
TEST_F(DoctorTest, FileThatIsNoStoreIsShownAsDamaged) {
    // The tools are this test's own: the system's copies are shared with
    // other test processes, which may hide them meanwhile.
    tools_.add("wevtutil", event_log_readable());
    tools_.add("auditpol", {.out = "HOST,System,Process Creation,{0CCE922B},Success\n"});
    add(event_at(Category::Agent, "agent.started", "started", kQueryNow));
    writer().conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    store_.reset();
    agent_runs();
    const std::string stored = read_file(db_path());
    struct Case {
        std::string name;
        std::string content;
        std::string problem;
    };
    std::string another_programs;
    {
        const auto other = dir_.path() / "other.db";
        sql::Db db = sql::Db::open(platform::utf8_from_path(other), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec("CREATE TABLE t(x)");
    }
    another_programs = read_file(dir_.path() / "other.db");
    const std::vector<Case> cases = {
        {"another program's database", another_programs, " holds no event store (it has no events table)"},
        {"header overwritten", "not a database!!" + stored.substr(16),
         " cannot be read as an event store: file is not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(db_path(), c.content);
        const std::string report = doctor();
        EXPECT_THAT(report, HasSubstr("Event store\n"
                                      "  \u2717 store damaged: " + db_path().string() + c.problem + "\n"
                                      "      \u2192 the database file is damaged (a disk fault, or an edit outside the "
                                      "agent): keep a copy of it, and run `tarnwick verify` to see which events are "
                                      "still intact\n\n"));
        EXPECT_THAT(report, testing::Not(HasSubstr(db_path().string() + " not found")));
    }
}

// A store file without any table is one whose first start did not
// complete (the empty file the agent made on a full disk): never damaged.
// While an agent holds it, that agent is not recording, noted or not (a
// full disk leaves no room for the note); with none, the last start did
// not complete.
TEST_F(DoctorTest, StoreNotMadeYetIsNeverDamaged) {
    tools_.add("wevtutil", event_log_readable());
    tools_.add("auditpol", {.out = "HOST,System,Process Creation,{0CCE922B},Success\n"});
    const std::string path = db_path().string();
    std::string no_table;
    {
        const auto other = dir_.path() / "no-table.db";
        sql::Db db = sql::Db::open(platform::utf8_from_path(other), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec("PRAGMA user_version=7");
    }
    no_table = read_file(dir_.path() / "no-table.db");
    const std::string not_started =
        "      \u2192 security auditing could not start; the agent tries again on its own (after a minute, then "
        "less often, up to every fifteen minutes) and reports the gap once it records again\n";
    struct Case {
        const char* name;
        std::string content;
        bool agent;
        std::optional<std::string> note;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"agent waiting, noted", "", true, "full: the disk holding the store has no room left (database or disk is full)",
         "  - " + path + ": no event recorded yet\n"
         "  \u2717 not recording since 2026-03-14T11:55:00+00:00\n"
         "      \u2192 full: the disk holding the store has no room left (database or disk is full)\n" + not_started},
        {"agent waiting, no room for its note", "", true, std::nullopt,
         "  - " + path + ": no event recorded yet\n"
         "  \u2717 not recording since {started}: security auditing has not started\n"
         "      \u2192 the agent holds the store but has not made it yet: no room is left for its tables, nor for a "
         "note saying why (a full disk); the agent log says why, and the agent tries again on its own\n"},
        {"no agent", "", false, std::nullopt,
         "  \u2717 " + path + ": no event recorded yet: the last start did not complete\n"
         "      \u2192 nothing is being recorded: start the service, or `tarnwick run` with the same configuration; "
         "the agent log says why its last start did not complete\n"},
        {"no agent, a database file without tables", no_table, false, std::nullopt,
         "  \u2717 " + path + ": no event recorded yet: the last start did not complete\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lock_.reset();
        std::filesystem::create_directories(db_path().parent_path());
        write_file(db_path(), c.content);
        if (c.agent) {
            StoreLock& lock = agent_runs();
            if (c.note) note_not_recording(lock, kQueryNow - std::chrono::minutes(5), *c.note);
        }
        // Without a note, since when is the lock file's time: that of the
        // start that waits.
        std::string lines = c.lines;
        if (const std::size_t at = lines.find("{started}"); at != std::string::npos)
            lines.replace(at, 9, state_time_text(lock_file_time(db_path()).value()));
        const std::string report = doctor();
        EXPECT_THAT(report, HasSubstr("Event store\n" + lines));
        EXPECT_THAT(report, testing::Not(HasSubstr("damaged")));
        EXPECT_THAT(report, testing::Not(HasSubstr("keep a copy")));
        EXPECT_THAT(report, testing::Not(HasSubstr("\u2713 " + path)));
    }
}

// A watched path that is a link to a folder is watched through it: the
// tick stands, and a note names the folder the link leads to, for the
// path as configured and for a wildcard that matches it.
TEST_F(DoctorTest, WatchedLinkNamesTheFolderItLeadsTo) {
    const std::filesystem::path www = dir_.path() / "srv" / "www";
    std::filesystem::create_directories(www);
    const std::string wlink = (dir_.path() / "srv" / "wlink").string();
    if (!try_create_symlink(www, wlink)) GTEST_SKIP() << "this system does not let the test make links";
    const std::string any = (dir_.path() / "srv" / "w*").string();
    config_.security.fim.paths = {wlink, any};
    set_state(writer().conn, kStateLastAlive, "2026-03-14T11:59:30+00:00");
    agent_runs();

    const std::string report = doctor();
    const std::string tick = "  \u2713 " + wlink + " (1 path)\n";
    const std::string note_start = "  - " + wlink + " is a link to the folder ";
    const std::string note_end = " (watched through the link)\n";
    const auto at = report.find(tick + note_start);
    ASSERT_NE(at, std::string::npos) << report;
    const auto folder_at = at + tick.size() + note_start.size();
    const std::string folder = report.substr(folder_at, report.find(note_end, folder_at) - folder_at);
    // The folder itself, by the path the system resolves it to.
    const auto metadata = platform::file_metadata(folder, false);
    ASSERT_TRUE(metadata) << folder;
    EXPECT_EQ(metadata->kind, platform::FileKind::Directory) << folder;
    EXPECT_EQ(platform::path_from_utf8(folder).filename(), "www");
    const std::string note = note_start + folder + note_end;
    EXPECT_THAT(report, HasSubstr("File integrity monitoring\n" + tick + note + "  \u2713 " + any + " (2 paths)\n" +
                                  note + "\n"));
}

// A watched path that is a link to a file is checked and watched through
// it: a note names the file it leads to. One that leads nowhere is still a
// watched path (the file may come back), and its note says it is recorded
// as gone.
TEST_F(DoctorTest, WatchedLinkToAFileNamesTheFileItLeadsTo) {
    const std::filesystem::path real = dir_.path() / "etc" / "app.conf";
    write_file(real, "port = 1\n");
    std::filesystem::create_directories(dir_.path() / "srv");
    const std::string flink = (dir_.path() / "srv" / "app.conf").string();
    const std::string dangling = (dir_.path() / "srv" / "gone.conf").string();
    if (!try_create_symlink(real, flink) || !try_create_symlink(dir_.path() / "etc" / "gone.conf", dangling))
        GTEST_SKIP() << "this system does not let the test make links";
    config_.security.fim.paths = {flink, dangling};
    set_state(writer().conn, kStateLastAlive, "2026-03-14T11:59:30+00:00");
    agent_runs();

    const std::string report = doctor();
    // The text the note holds between `start` and `end`, right after the
    // path's tick.
    const auto noted = [&](const std::string& path, const std::string& start, const std::string& end) {
        const std::string head = "  \u2713 " + path + " (1 path)\n  - " + path + start;
        const auto at = report.find(head);
        if (at == std::string::npos) return std::string("no note");
        const auto from = at + head.size();
        const auto to = report.find(end, from);
        return to == std::string::npos ? std::string("no end") : report.substr(from, to - from);
    };
    const std::string file = noted(flink, " is a link to the file ", " (checked and watched through the link)\n");
    const auto metadata = platform::file_metadata(file, false);
    ASSERT_TRUE(metadata) << report;
    EXPECT_EQ(metadata->kind, platform::FileKind::Regular) << file;
    EXPECT_EQ(platform::path_from_utf8(file).filename(), "app.conf");
    const std::string missing = noted(dangling, " is a link to ", ", which does not exist (recorded as gone)\n");
    EXPECT_EQ(platform::path_from_utf8(missing).filename(), "gone.conf") << report;
    EXPECT_FALSE(platform::file_metadata(missing, false)) << missing;
}

// An agent that cannot make its folders (here the storage folder's drive
// is not there) runs on and says why beside its configuration file, since
// no lock file can be made beside the store: `doctor` shows the store as
// not recording with that reason, never as "not found" to be started,
// and every other waiting folder with its reason.
TEST_F(DoctorTest, FoldersTheRunningAgentCannotMakeAreShownWithTheirReasons) {
    const std::filesystem::path config = dir_.path() / "tarnwick.toml";
    write_file(config, "");
    const std::string store_reason = "creating " + db_path().parent_path().string() +
                                     ": The system cannot find the path specified. (os error 3)";
    const std::string logs = (dir_.path() / "data" / "logs").string();
    struct Noting {
        explicit Noting(const std::filesystem::path& config) { note_waiting_folders_beside(config); }
        ~Noting() { note_waiting_folders_beside({}); }
    } noting(config);
    note_folder_waiting(db_path().parent_path(), std::string(kStoreFolderPurpose), kQueryNow - std::chrono::minutes(5),
                        store_reason);
    note_folder_waiting(dir_.path() / "data" / "logs", "log", kQueryNow - std::chrono::minutes(5),
                        "creating " + logs + ": Path not found");

    std::ostringstream out;
    EXPECT_EQ(cmd_doctor(config_, config, QueryIo{out, out, clock_}), 0);
    const std::string report = out.str();
    EXPECT_THAT(report, HasSubstr("Event store\n"
                                  "  \u2717 not recording since 2026-03-14T11:55:00+00:00\n"
                                  "      \u2192 " + store_reason + "\n"
                                  "      \u2192 security auditing could not start; the agent tries again on its own "
                                  "(after a minute, then less often, up to every fifteen minutes) and reports the gap "
                                  "once it records again\n"
                                  "\n"));
    EXPECT_THAT(report, testing::Not(HasSubstr(db_path().string() + " not found")));
    EXPECT_THAT(report, testing::Not(HasSubstr("no agent is running")));
    EXPECT_THAT(report, HasSubstr("Outputs\n"
                                  "  \u2717 log: " + logs + " cannot be created (since 2026-03-14T11:55:00+00:00)\n"
                                  "      \u2192 creating " + logs + ": Path not found\n"
                                  "      \u2192 the agent runs on and tries again on its own"));

    // Once the agent has made them, they are off the note.
    forget_folder_waiting(db_path().parent_path());
    forget_folder_waiting(dir_.path() / "data" / "logs");
    std::ostringstream after;
    (void)cmd_doctor(config_, config, QueryIo{after, after, clock_});
    EXPECT_THAT(after.str(), HasSubstr("  \u2717 " + db_path().string() + " not found\n"));
    EXPECT_THAT(after.str(), testing::Not(HasSubstr("cannot be created")));
}

TEST_F(DoctorTest, NeverStartedAgentAndUnreadableChannels) {
    tools_.add("wevtutil", {.cases = {{.leading_args = {"gli", "Security"}, .answer = {.exit_code = 5}},
                                      {.leading_args = {"qe", "Security"}, .answer = {.exit_code = 5}},
                                      {.leading_args = {"qe", "System"},
                                       .answer = {.err = "The RPC server is unavailable.\n", .exit_code = 1722}}}});
    const std::string report = doctor();
    EXPECT_THAT(report, HasSubstr("Event store\n"
                                  "  \u2717 " + db_path().string() + " not found\n"
                                  "      \u2192 start the agent once: `tarnwick run`\n"
                                  "\n"));
    EXPECT_THAT(report, testing::Not(HasSubstr("heartbeat")));
    EXPECT_THAT(report, HasSubstr("  \u2717 event log: Security\n"
                                  "      \u2192 access denied (run as administrator / LocalSystem)\n"
                                  "  \u2717 event log: System\n"
                                  "      \u2192 The RPC server is unavailable."));
    EXPECT_FALSE(std::filesystem::exists(db_path()));
}

}  // namespace
}  // namespace tw::cli
