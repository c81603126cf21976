// The process poller over the /proc reader: what only a /proc tree can
// hold, and the real process table of this host.
#include "audit/process/process_poller.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audit/process/fake_proc_tree.hpp"
#include "platform/posix/procfs.hpp"
#include "test_support.hpp"

extern char** environ;

namespace tw {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

std::vector<std::uint32_t> pids(const std::vector<Event>& events) {
    std::vector<std::uint32_t> out;
    for (const Event& e : events) out.push_back(e.process->pid);
    return out;
}

ProcessPoller procfs_poller(const FakeProcTree& tree) {
    ProcessPollerOptions o;
    o.processes = std::make_shared<platform::ProcfsProcessTable>(tree.root());
    o.own_pid = 500;
    o.load_accounts = [] { return platform::UserAccounts{}; };
    return ProcessPoller(std::move(o));
}

TEST(ProcfsProcessPoller, OddTableEntries) {
    FakeProcTree tree;
    ProcessPoller poller = procfs_poller(tree);
    namespace fs = std::filesystem;
    // A command name with blanks and parentheses, a kernel thread, a
    // process whose files vanished but for its stat line, a truncated stat
    // line and a directory that is no process.
    tree.add({.pid = 201, .ppid = 10, .comm = "we (ird) name", .start = 201});
    tree.add({.pid = 202, .ppid = 2, .comm = "kworker/0:1", .start = 202, .flags = 0x04208040});
    tree.add({.pid = 203, .ppid = 10, .comm = "gone", .start = 203, .args = {"gone"}});
    fs::remove(tree.root() / "203" / "cmdline");
    write_file(tree.root() / "204" / "stat", "204 (short) S 10");
    write_file(tree.root() / "self" / "stat", "1 (x) S 0");
    const auto events = poller.poll();
    ASSERT_THAT(pids(events), ElementsAre(201, 203));
    EXPECT_EQ(events[0].process->name, "we (ird) name");
    EXPECT_EQ(events[1].message, "gone");
    EXPECT_FALSE(events[1].process->command_line);
    EXPECT_FALSE(events[1].process->exe);
}

// A session id file that is no number reads as unknown.
TEST(ProcfsProcessPoller, UnreadableSessionId) {
    FakeProcTree tree;
    ProcessPoller poller = procfs_poller(tree);
    tree.add({.pid = 101, .ppid = 10, .start = 101});
    write_file(tree.root() / "101" / "sessionid", "garbage");
    const auto events = poller.poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].details.is_null());
    EXPECT_THAT(events[0].session_keys, ElementsAre("pid:10"));  // the parent has ended
}

// Over the real process table: a program this test starts is reported
// with its command line and the account it runs as.
TEST(ProcessPollerOnThisHost, ReportsAProgramStartedDuringTheRun) {
    ProcessPollerOptions o;
    o.own_pid = 0;  // the test process counts as an ordinary one here
    ProcessPoller poller(o);
    pid_t child = 0;
    char arg0[] = "sleep", arg1[] = "30.5";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    // posix_spawn returns once the child has replaced its memory, which is
    // before the kernel has set its new name and arguments: a poll in that
    // moment sees the test's own name and no command line. Polling starts
    // once the child's arguments read as the program's.
    const auto cmdline = std::filesystem::path("/proc") / std::to_string(child) / "cmdline";
    const std::string expected_cmdline("sleep\0" "30.5\0", 11);
    for (int i = 0; i < 500 && read_file(cmdline) != expected_cmdline; ++i) std::this_thread::sleep_for(10ms);
    std::optional<Event> found;
    for (int i = 0; i < 100 && !found; ++i) {
        for (Event& e : poller.poll())
            if (e.process->pid == static_cast<std::uint32_t>(child)) found = std::move(e);
        if (!found) std::this_thread::sleep_for(20ms);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->message, "sleep 30.5");
    EXPECT_EQ(found->process->name, "sleep");
    EXPECT_EQ(found->process->ppid, static_cast<std::uint32_t>(getpid()));
    EXPECT_TRUE(found->process->exe && found->process->exe->ends_with("sleep"));
    if (const passwd* me = getpwuid(geteuid())) EXPECT_EQ(found->process->run_as, me->pw_name);
    EXPECT_THAT(found->session_keys, ::testing::Contains("pid:" + std::to_string(getpid())));
}

}  // namespace
}  // namespace tw
