/*
 * Tests the process poller against a fake process table and a fake clock: each poll() turns every
 * process that has newly appeared in the table into a process.start event. The fixture builds a
 * three-process host (init, a shell, and the agent at kAgentPid). make_poller wires the shared
 * table, the clock, the own pid and a counting account loader into the options. The poller records
 * what already runs when it is built, so each test adds its processes after make_poller. The cases
 * cover order, id reuse, skipping the agent's descendants and one console host path, message
 * truncation, session keys, account reloads, parent names and the threaded run loop.
 */
#include "audit/process/process_poller.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audit/process/fake_process_table.hpp"
#include "log_capture.hpp"
#include "test_support.hpp"
#include "util/text.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The pid the poller is told is its own; the fixture places it under the shell (pid 10), and
// processes descending from it are not reported.
constexpr std::uint32_t kAgentPid = 500;

class ProcessPollerTest : public ::testing::Test {
protected:
    // The fake clock starts 24 × 20000 hours (20000 days) after the epoch and moves only when a
    // test advances it, so event timestamps compare exactly with now_utc().
    ProcessPollerTest() : clock_(std::make_shared<FakeClock>(UtcTime(std::chrono::hours(24 * 20000)))) {
        // A small host: init, a shell and the agent.
        tree_->add({.pid = 1, .comm = "init", .start = 1});
        tree_->add({.pid = 10, .ppid = 1, .comm = "bash", .start = 10});
        tree_->add({.pid = kAgentPid, .ppid = 10, .comm = "tarnwick", .start = 20});
    }

    // Each call builds a new poller over the shared fake table; the poller loads the accounts once
    // while being built (account_loads_ is 1 right after), and the processes already in the table
    // are never reported.
    ProcessPoller make_poller() {
        ProcessPollerOptions o;
        o.processes = tree_;
        o.clock = clock_;
        o.own_pid = kAgentPid;
        // Returns a copy of accounts_ as it is at each call, so names added to accounts_ later
        // reach the poller only through a later load, which account_loads_ counts.
        o.load_accounts = [this] {
            ++account_loads_;
            return accounts_;
        };
        return ProcessPoller(std::move(o));
    }

    // Pids in event order, for order checks; every event here is expected to carry a process
    // record.
    static std::vector<std::uint32_t> pids(const std::vector<Event>& events) {
        std::vector<std::uint32_t> out;
        for (const Event& e : events) out.push_back(e.process->pid);
        return out;
    }

    // Shared with every poller built by make_poller, so processes added or removed here are seen
    // on the next poll.
    std::shared_ptr<FakeProcessTable> tree_ = std::make_shared<FakeProcessTable>();
    std::shared_ptr<FakeClock> clock_;
    // Keyed by uid as text: uid 1000 resolves to alice.
    platform::UserAccounts accounts_{{"1000", "alice"}};
    int account_loads_ = 0;
};

TEST_F(ProcessPollerTest, NewProcessBecomesAProcessStartEvent) {
    ProcessPoller poller = make_poller();
    // Init, the shell and the agent were in the table when the poller was built, so the first poll
    // finds nothing new.
    EXPECT_TRUE(poller.poll().empty());  // what ran at start is never reported

    // Uid 1000 gives the run-as name alice from the loaded accounts, and session 7 gives both the
    // ts_session detail and the "ts:7" key.
    tree_->add({.pid = 42, .ppid = 10, .comm = "curl", .start = 30,
               .args = {"curl", "-s", "https://example.org"}, .exe = "/usr/bin/curl", .cwd = "/home/alice",
               .uid = 1000, .session = 7});
    const std::vector<Event> events = poller.poll();
    ASSERT_EQ(events.size(), 1u);
    const Event& e = events[0];
    EXPECT_EQ(e.category, Category::Process);
    EXPECT_EQ(e.action, "process.start");
    EXPECT_EQ(e.outcome, Outcome::Success);
    EXPECT_EQ(e.severity, Severity::Info);
    EXPECT_EQ(e.ts, clock_->now_utc());
    // The message is the arguments joined by single spaces.
    EXPECT_EQ(e.message, "curl -s https://example.org");
    EXPECT_FALSE(e.user);
    EXPECT_FALSE(e.target);
    // The parent name bash comes from pid 10, which still runs; the command line is the joined
    // arguments.
    ProcessInfo expected{42, 10, "curl", "/usr/bin/curl", "curl -s https://example.org", "/home/alice", "bash",
                         "alice"};
    EXPECT_EQ(*e.process, expected);
    EXPECT_EQ(e.details, nlohmann::json({{"ts_session", 7}}));
    // The session key comes first, then the ancestors from the parent up to init; the link key is
    // the process's own pid.
    EXPECT_THAT(e.session_keys, ElementsAre("ts:7", "pid:10", "pid:1"));
    EXPECT_THAT(e.link_keys, ElementsAre("pid:42"));

    EXPECT_TRUE(poller.poll().empty());  // reported once
}

TEST_F(ProcessPollerTest, OrderReuseAndShortLivedProcesses) {
    // Pid 60 with start 5 is in the table when the poller is built, so its later entry with start
    // 50 counts as a reused id and is reported.
    tree_->add({.pid = 60, .ppid = 1, .start = 5});
    ProcessPoller poller = make_poller();

    // Sorted by start time, then id; a reused id with another start time is
    // new; one that started and ended between two polls is never seen.
    tree_->add({.pid = 70, .ppid = 1, .start = 40});
    tree_->add({.pid = 80, .ppid = 1, .start = 35});
    tree_->add({.pid = 75, .ppid = 1, .start = 35});
    tree_->add({.pid = 60, .ppid = 1, .start = 50});
    tree_->add({.pid = 90, .ppid = 1, .start = 45});
    tree_->remove(90);
    // Starts 35, 35, 40 and 50 give 75, 80, 70, 60, with the tie at 35 broken by the lower pid; 90
    // was removed before the poll and never appears.
    EXPECT_THAT(pids(poller.poll()), ElementsAre(75, 80, 70, 60));
}

TEST_F(ProcessPollerTest, AgentDescendantsAreSkippedForSixteenGenerations) {
    ProcessPoller poller = make_poller();
    // A chain of 17 generations below the agent: 1001 is its child, 1017
    // its 17th-generation descendant.
    for (std::uint32_t g = 1; g <= 17; ++g)
        tree_->add({.pid = 1000 + g, .ppid = g == 1 ? kAgentPid : 1000 + g - 1, .start = 100 + g});
    // Pid 501 hangs under the shell, not under the agent, so it is reported although its number
    // sits next to the agent's.
    tree_->add({.pid = kAgentPid + 1, .ppid = 10, .start = 200});
    const std::vector<Event> events = poller.poll();
    // Pids 1001 to 1016 lie within sixteen generations of the agent and are skipped; 1017 (start
    // 117) sorts before 501 (start 200).
    EXPECT_THAT(pids(events), ElementsAre(1017, kAgentPid + 1));
    // Sixteen ancestors at most, parent first.
    ASSERT_EQ(events[0].session_keys.size(), 16u);
    // The walk stops after sixteen ancestors, so it ends at 1001 and never reaches the agent or
    // the shell.
    EXPECT_EQ(events[0].session_keys.front(), "pid:1016");
    EXPECT_EQ(events[0].session_keys.back(), "pid:1001");
}

TEST_F(ProcessPollerTest, ConsoleHostIsSkippedOnlyAtItsOwnPath) {
    ProcessPoller poller = make_poller();
    // The system32 path matches despite its different letter case and is skipped; the same file
    // name in another folder (pid 31) is reported.
    tree_->add({.pid = 30, .ppid = 10, .start = 30, .exe = "c:\\WINDOWS\\system32\\CONHOST.EXE"});
    tree_->add({.pid = 31, .ppid = 10, .start = 31, .exe = "C:\\Tools\\conhost.exe"});
    EXPECT_THAT(pids(poller.poll()), ElementsAre(31));
}

TEST_F(ProcessPollerTest, MessageIsTheCommandLineCutAtAThousandBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string euro = "\u20ac";  // three bytes
    // Worked sizes: 1200 bytes keep 1000 and report 200 cut; 998 + 3 + 4 = 1005 bytes are cut back
    // to 998 and report 7; exactly 1000 bytes get no marker; no arguments fall back to the process
    // name.
    const std::vector<Case> cases = {
        {"ascii", {std::string(1200, 'a')}, std::string(1000, 'a') + "\u2026[truncated 200 bytes]"},
        // Byte 1000 falls inside the euro sign: the cut moves back to its start.
        {"multibyte", {std::string(998, 'b') + euro + "tail"}, std::string(998, 'b') + "\u2026[truncated 7 bytes]"},
        {"exactly the cap", {std::string(1000, 'c')}, std::string(1000, 'c')},
        {"empty", {}, "worker"},
    };
    ProcessPoller poller = make_poller();
    // Each case adds one process whose start equals its new pid, so each poll reports just that
    // process.
    std::uint32_t pid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree_->add({.pid = ++pid, .ppid = 10, .comm = "worker", .start = pid, .args = c.args});
        const auto events = poller.poll();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].message, c.message);
        // The process record keeps the whole command line.
        if (c.args.empty())
            EXPECT_FALSE(events[0].process->command_line);
        else
            EXPECT_EQ(events[0].process->command_line, c.args[0]);
    }
}

TEST_F(ProcessPollerTest, SessionOfTheProcess) {
    struct Case {
        std::optional<std::uint32_t> session;
        nlohmann::json details;
        std::vector<std::string> keys;
    };
    // Session 3 gives both the detail and a key; kNoAuditSession is reported like 0, as ts_session
    // 0 with no key; a process without a session has null details.
    const std::vector<Case> cases = {
        {3, {{"ts_session", 3}}, {"ts:3", "pid:10", "pid:1"}},
        // Outside any login session: session 0, and no session key.
        {platform::kNoAuditSession, {{"ts_session", 0}}, {"pid:10", "pid:1"}},
        {0, {{"ts_session", 0}}, {"pid:10", "pid:1"}},
        {std::nullopt, nullptr, {"pid:10", "pid:1"}},
    };
    ProcessPoller poller = make_poller();
    std::uint32_t pid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session ? std::to_string(*c.session) : "(none)");
        tree_->add({.pid = ++pid, .ppid = 10, .start = pid, .session = c.session});
        const auto events = poller.poll();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].details, c.details);
        EXPECT_EQ(events[0].session_keys, c.keys);
    }
}

TEST_F(ProcessPollerTest, UnknownOwnerReloadsTheAccountsAtMostOnceAMinute) {
    ProcessPoller poller = make_poller();
    // The single load happened while the poller was built.
    EXPECT_EQ(account_loads_, 1);
    accounts_["1001"] = "bob";  // an account added after the list was loaded

    tree_->add({.pid = 101, .ppid = 10, .start = 101, .uid = 1001});
    EXPECT_FALSE(poller.poll()[0].process->run_as);  // the list is too young to reload
    EXPECT_EQ(account_loads_, 1);

    // Once the list is more than sixty seconds old it may be reloaded, but only when an owner is
    // unknown.
    clock_->advance(61s);
    tree_->add({.pid = 102, .ppid = 10, .start = 102, .uid = 1000});
    EXPECT_EQ(poller.poll()[0].process->run_as, "alice");  // known: no reload
    EXPECT_EQ(account_loads_, 1);

    // Uid 1001 is still unknown and the list is now old enough, so it is reloaded and bob is
    // found.
    tree_->add({.pid = 103, .ppid = 10, .start = 103, .uid = 1001});
    EXPECT_EQ(poller.poll()[0].process->run_as, "bob");
    EXPECT_EQ(account_loads_, 2);
}

TEST_F(ProcessPollerTest, ParentNameOnlyWhileTheParentRuns) {
    ProcessPoller poller = make_poller();
    tree_->add({.pid = 301, .ppid = 300, .start = 301});  // its parent has ended
    tree_->add({.pid = 302, .ppid = 10, .start = 302});
    const auto events = poller.poll();
    ASSERT_EQ(events.size(), 2u);
    // Pid 300 is not in the table, so the parent name is empty while the ppid is kept.
    EXPECT_FALSE(events[0].process->parent_name);
    EXPECT_EQ(events[0].process->ppid, 300u);
    EXPECT_THAT(events[0].session_keys, ElementsAre("pid:300"));  // an ended parent ends the walk
    EXPECT_EQ(events[1].process->parent_name, "bash");
}

// The thread body: logs the effective interval, sends what appears, and a
// stop ends it at once.
TEST_F(ProcessPollerTest, ThreadSendsEventsUntilStopped) {
    // Collects log lines so the test can wait until the thread body has started.
    LogCapture log;
    auto channel = make_event_channel(16);
    RunningFlag running;
    ProcessPollerOptions o;
    o.processes = tree_;
    o.own_pid = kAgentPid;
    // Only the table and own pid are set; the options are copied into the thread, and the body
    // runs until the flag is stopped.
    std::thread body([&, o] { run_process_poller(channel.sender, 250ms, running, o); });
    while (log.count("process auditing: process table polling") == 0) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(log.count("INFO process auditing: process table polling interval_ms=250"), 1u);
    tree_->add({.pid = 42, .ppid = 10, .start = 42, .args = {"late"}});
    PipelineMessage m;
    // A long bound, so that a slow host does not fail the test; with a 250 ms interval the event
    // normally arrives much sooner.
    ASSERT_EQ(channel.receiver.recv_timeout(m, 30s), RecvStatus::Value);
    EXPECT_EQ(std::get<Event>(m).message, "late");
    const auto stop_at = std::chrono::steady_clock::now();
    running.stop();
    body.join();
    // A stop must end the body within five seconds rather than let it keep polling.
    EXPECT_LT(std::chrono::steady_clock::now() - stop_at, 5s);
}

}  // namespace
}  // namespace tw
