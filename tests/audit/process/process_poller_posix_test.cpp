// The process poller over the /proc reader: what only a /proc tree can
// hold, and the real process table of this host.
#include "audit/process/process_poller.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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

// The reader reads a process's stat line when its directory is new to it;
// what a poll reports is still the table as it stands.
TEST(ProcfsProcessPoller, ReportsTheTableAsItStandsAfterChanges) {
    struct Case {
        const char* name;
        std::vector<FakeProcess> before;
        std::function<void(FakeProcTree&)> change;
        std::vector<std::uint32_t> reported;
        std::optional<std::string> name_of_first;
        std::optional<std::string> parent_name_of_first;
        std::vector<std::string> session_keys_of_first;
    };
    const Case cases[] = {
        {"an id taken by a new process",
         {{.pid = 42, .ppid = 10, .comm = "old", .start = 100}},
         [](FakeProcTree& t) { t.add({.pid = 42, .ppid = 10, .comm = "new", .start = 200}); },
         {42},
         "new",
         "bash",
         {"pid:10", "pid:1"}},
        {"a parent that ran another program and lost its own parent",
         {{.pid = 20, .ppid = 10, .comm = "tmux", .start = 20}},
         [](FakeProcTree& t) {
             t.change({.pid = 20, .ppid = 1, .comm = "worker", .start = 20});
             t.add({.pid = 30, .ppid = 20, .comm = "child", .start = 30});
         },
         {30},
         "child",
         "worker",
         {"pid:20", "pid:1"}},
        {"a grandparent that ran another program",
         {{.pid = 20, .ppid = 10, .comm = "tmux", .start = 20}, {.pid = 21, .ppid = 20, .comm = "sh", .start = 21}},
         [](FakeProcTree& t) {
             t.change({.pid = 10, .ppid = 0, .comm = "zsh", .start = 10});
             t.add({.pid = 30, .ppid = 21, .comm = "child", .start = 30});
         },
         {30},
         "child",
         "sh",
         {"pid:21", "pid:20", "pid:10"}},
        {"ended processes and a new kernel thread",
         {{.pid = 50, .ppid = 10, .start = 50}, {.pid = 51, .ppid = 10, .start = 51}},
         [](FakeProcTree& t) {
             t.remove(50);
             t.remove(51);
             t.add({.pid = 60, .ppid = 2, .comm = "kworker/1:0", .start = 60, .flags = 0x04208040});
         },
         {},
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        FakeProcTree tree;
        tree.add({.pid = 1, .comm = "init", .start = 1});
        tree.add({.pid = 10, .ppid = 1, .comm = "bash", .start = 10});
        for (const FakeProcess& p : c.before) tree.add(p);
        ProcessPoller poller = procfs_poller(tree);
        EXPECT_TRUE(poller.poll().empty()) << c.name;
        c.change(tree);
        const auto events = poller.poll();
        ASSERT_EQ(pids(events), c.reported) << c.name;
        if (events.empty()) continue;
        EXPECT_EQ(events[0].process->name, c.name_of_first) << c.name;
        EXPECT_EQ(events[0].process->parent_name, c.parent_name_of_first) << c.name;
        EXPECT_EQ(events[0].session_keys, c.session_keys_of_first) << c.name;
        EXPECT_TRUE(poller.poll().empty()) << c.name;
    }
}

// A stat line that cannot be read yet is read again at the next poll.
TEST(ProcfsProcessPoller, UnreadableStatLineIsReadAgain) {
    FakeProcTree tree;
    ProcessPoller poller = procfs_poller(tree);
    write_file(tree.root() / "70" / "stat", "70 (half) S 1");
    EXPECT_TRUE(poller.poll().empty());
    tree.change({.pid = 70, .ppid = 1, .comm = "whole", .start = 70});
    const auto events = poller.poll();
    ASSERT_THAT(pids(events), ElementsAre(70));
    EXPECT_EQ(events[0].process->name, "whole");
}

// While the newest process id of "loadavg" stays the same, no process has
// been created: the directory is listed again only once it moves, or while
// a stat line is still to be read. A tree whose "self" is another process
// shows another namespace than ours, and its number is not trusted.
TEST(ProcfsProcessPoller, ListsTheDirectoryAgainOnlyWhenTheNewestIdMoved) {
    namespace fs = std::filesystem;
    FakeProcTree tree;
    fs::create_symlink(std::to_string(getpid()), tree.root() / "self");
    const auto newest = [&](int id) { write_file(tree.root() / "loadavg", fmt::format("0.00 0.01 0.05 1/90 {}\n", id)); };
    newest(300);
    ProcessPoller poller = procfs_poller(tree);
    tree.add({.pid = 301, .ppid = 1, .comm = "new", .start = 301});
    EXPECT_TRUE(poller.poll().empty());
    newest(301);
    EXPECT_THAT(pids(poller.poll()), ElementsAre(301));
    write_file(tree.root() / "302" / "stat", "302 (half) S 1");
    newest(302);
    EXPECT_TRUE(poller.poll().empty());
    tree.change({.pid = 302, .ppid = 1, .comm = "whole", .start = 302});
    EXPECT_THAT(pids(poller.poll()), ElementsAre(302));
    tree.add({.pid = 303, .ppid = 1, .comm = "later", .start = 303});
    EXPECT_TRUE(poller.poll().empty());

    FakeProcTree other;
    fs::create_symlink(std::to_string(getpid() + 1), other.root() / "self");
    write_file(other.root() / "loadavg", "0.00 0.01 0.05 1/90 300\n");
    ProcessPoller other_poller = procfs_poller(other);
    other.add({.pid = 301, .ppid = 1, .comm = "new", .start = 301});
    EXPECT_THAT(pids(other_poller.poll()), ElementsAre(301));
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
