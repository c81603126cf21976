// The Windows process table, accounts and counters over the real system:
// a program this test starts, with a command line of its own, is seen
// with that line, its executable, directory, owner and parent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "audit/process/process_poller.hpp"
#include "platform/host_counters.hpp"
#include "platform/process_table.hpp"
#include "platform/terminal_sessions.hpp"
#include "platform/user_accounts.hpp"
#include "platform/windows/win32.hpp"
#include "test_support.hpp"
#include "util/text.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
namespace win = platform::win;

// The test program's path in the system's own form.
std::wstring busy_child_path() {
    std::wstring path = win::wide_from_utf8(TARNWICK_BUSY_CHILD);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

// A child started with exactly `arguments` after its quoted path, in
// `directory`; ended when the object goes.
class ChildProcess {
public:
    ChildProcess(const std::wstring& arguments, const std::filesystem::path& directory) {
        command_line_ = L"\"" + busy_child_path() + L"\" " + arguments;
        std::wstring mutable_line = command_line_;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        const std::wstring dir = directory.native();
        if (!CreateProcessW(nullptr, mutable_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                            dir.c_str(), &startup, &info_))
            throw std::runtime_error("starting the test program: " + win::last_error_text());
        CloseHandle(info_.hThread);
    }
    ~ChildProcess() {
        TerminateProcess(info_.hProcess, 0);
        WaitForSingleObject(info_.hProcess, 5000);
        CloseHandle(info_.hProcess);
    }
    std::uint32_t pid() const { return info_.dwProcessId; }
    std::string command_line() const { return win::utf8_from_wide(command_line_); }

private:
    std::wstring command_line_;
    PROCESS_INFORMATION info_{};
};

// Blanks, quotes (escaped and bare) and text beyond ASCII.
const std::wstring kArguments = L"\"two words\" say\\\"quoted\\\" \u00e9t\u00e9 \u65e5\u672c \u20ac";

std::string own_user_name() {
    wchar_t name[256];
    DWORD size = 256;
    if (!GetUserNameW(name, &size) || size == 0) return {};
    return win::utf8_from_wide(std::wstring_view(name, size - 1));
}

TEST(WindowsProcessTable, SeesAStartedProgramWithItsCommandLineAndOwner) {
    TempDir dir;
    ChildProcess child(kArguments, dir.path());
    auto table = platform::open_process_table();

    std::optional<platform::ProcessStat> listed;
    for (int i = 0; i < 100 && !listed; ++i) {
        for (auto& p : table->list())
            if (p.pid == child.pid()) listed = p;
        if (!listed) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->name, "busy_child.exe");
    EXPECT_EQ(listed->ppid, GetCurrentProcessId());
    EXPECT_NE(listed->start_time, 0u);

    const platform::ProcessDetails d = table->details(child.pid());
    ASSERT_EQ(d.args.size(), 1u);
    EXPECT_EQ(d.args[0], child.command_line());
    ASSERT_TRUE(d.exe);
    EXPECT_TRUE(ascii_iequals(*d.exe, win::utf8_from_wide(busy_child_path()))) << *d.exe;
    ASSERT_TRUE(d.cwd);
    EXPECT_TRUE(ascii_iequals(*d.cwd, win::utf8_from_wide(win::without_extended_prefix(win::extended_path(dir.path())))))
        << *d.cwd;
    // The child runs as this test does; the account table names it.
    ASSERT_TRUE(d.owner);
    EXPECT_TRUE(d.owner->starts_with("S-1-")) << *d.owner;
    EXPECT_EQ(d.owner, table->details(GetCurrentProcessId()).owner);
    const platform::UserAccounts accounts = platform::load_user_accounts();
    ASSERT_TRUE(accounts.contains(*d.owner));
    EXPECT_TRUE(ascii_iequals(accounts.at(*d.owner), own_user_name())) << accounts.at(*d.owner);
    EXPECT_EQ(accounts.at("S-1-5-18"), "SYSTEM");

    DWORD own_session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &own_session));
    EXPECT_EQ(table->session_id(child.pid()), own_session);
}

TEST(WindowsProcessTable, UnreadableProcessesGiveWhatCanBeRead) {
    auto table = platform::open_process_table();
    // No such process: an empty record and no session, never a failure.
    const platform::ProcessDetails gone = table->details(0xFFFFFFF0u);
    EXPECT_FALSE(gone.exe);
    EXPECT_TRUE(gone.args.empty());
    EXPECT_FALSE(gone.owner);
    EXPECT_FALSE(table->session_id(0xFFFFFFF0u));
    // The idle process cannot be opened; the table lists it all the same.
    const auto all = table->list();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& p) { return p.pid == GetCurrentProcessId(); }));
    EXPECT_TRUE(table->details(0).args.empty());
}

TEST(WindowsProcessTable, PollerReportsTheStartedProgram) {
    ProcessPollerOptions o;
    o.own_pid = 0;  // the test process counts as an ordinary one here
    ProcessPoller poller(o);
    TempDir dir;
    ChildProcess child(kArguments, dir.path());
    std::optional<Event> found;
    for (int i = 0; i < 100 && !found; ++i) {
        for (Event& e : poller.poll())
            if (e.process->pid == child.pid()) found = std::move(e);
        if (!found) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->message, child.command_line());
    EXPECT_EQ(found->process->command_line, child.command_line());
    EXPECT_EQ(found->process->name, "busy_child.exe");
    EXPECT_EQ(found->process->ppid, GetCurrentProcessId());
    ASSERT_TRUE(found->process->run_as);
    EXPECT_TRUE(ascii_iequals(*found->process->run_as, own_user_name()));
    EXPECT_THAT(found->session_keys, ::testing::Contains("pid:" + std::to_string(GetCurrentProcessId())));
}

TEST(WindowsHostCounters, ThisHostReadsPlausibly) {
    auto host = platform::system_host_counters();
    auto cpu = host->cpu_times();
    ASSERT_TRUE(cpu);
    EXPECT_GT(cpu->all.total, 0u);
    EXPECT_LE(cpu->all.idle, cpu->all.total);
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_EQ(cpu->cores.size(), info.dwNumberOfProcessors);
    for (const auto& core : cpu->cores) EXPECT_LE(core.idle, core.total);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(cpu->boot_time, static_cast<std::uint64_t>(now));

    auto memory = host->memory_status();
    ASSERT_TRUE(memory);
    EXPECT_GT(memory->total_bytes, 0u);
    EXPECT_LE(memory->available_bytes, memory->total_bytes);

    // The system drive is a fixed drive with a size.
    auto volumes = host->volumes();
    const auto system = std::find_if(volumes.begin(), volumes.end(),
                                     [](const auto& v) { return ascii_iequals(v.mount_point, "C:\\"); });
    ASSERT_NE(system, volumes.end());
    EXPECT_FALSE(system->file_system.empty());
    EXPECT_GT(system->space.total_bytes, 0u);
    EXPECT_LE(system->space.free_bytes, system->space.total_bytes);
    auto space = host->volume_space("C:\\");
    ASSERT_TRUE(space);
    EXPECT_EQ(space->identity, system->space.identity);
    EXPECT_FALSE(host->volume_space("no such volume"));

    // Every reported interface has counters; loopback is never reported.
    for (const std::string& name : host->network_interfaces()) {
        EXPECT_TRUE(host->interface_counters(name)) << name;
        EXPECT_FALSE(starts_with_ascii_ci(name, "loopback")) << name;
    }
    EXPECT_FALSE(host->interface_counters("no such interface"));

    auto processes = host->processes(true);
    const auto self = std::find_if(processes.begin(), processes.end(),
                                   [](const auto& p) { return p.pid == GetCurrentProcessId(); });
    ASSERT_NE(self, processes.end());
    EXPECT_GT(self->memory_bytes, 0u);
    EXPECT_GT(self->cpu_ticks, 0u);
    EXPECT_NE(self->start_ticks, 0u);
    EXPECT_LE(self->start_time, static_cast<std::uint64_t>(now));
    EXPECT_GT(self->start_time, static_cast<std::uint64_t>(now) - 24 * 3600);
    EXPECT_TRUE(self->read_bytes);
    EXPECT_TRUE(self->running);
    auto exe = host->process_exe(GetCurrentProcessId());
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->ends_with("tarnwick_tests.exe")) << *exe;
    EXPECT_FALSE(host->process_exe(0xFFFFFFF0u));
}

// The burning child shows up in the counters with the processor time it
// used.
TEST(WindowsHostCounters, ProcessCpuTimeGrows) {
    TempDir dir;
    ChildProcess child(L"burn", dir.path());
    auto host = platform::system_host_counters();
    auto cpu_of = [&]() -> std::uint64_t {
        for (const auto& p : host->processes(false))
            if (p.pid == child.pid()) return p.cpu_ticks;
        return 0;
    };
    const std::uint64_t first = cpu_of();
    std::uint64_t later = first;
    for (int i = 0; i < 200 && later <= first; ++i) {
        std::this_thread::sleep_for(10ms);
        later = cpu_of();
    }
    EXPECT_GT(later, first);
}

TEST(WindowsTerminalSessions, ListReadsAndGivesASnapshot) {
    // Wine keeps no sessions (the list is empty there); real Windows has
    // at least the services session, which the snapshot leaves out.
    auto sessions = platform::enumerate_terminal_sessions();
    ASSERT_TRUE(sessions);
    for (const auto& s : *sessions) EXPECT_LE(s.user.size(), 21u * 3);
}

}  // namespace
}  // namespace tw
