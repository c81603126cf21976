// What the child-process runner does that is Windows' own: command lines,
// 32-bit exit codes, where a tool is found, no console and no reader
// threads, inherited handles, the environment block.
#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_tools.hpp"
#include "platform/windows/win32.hpp"
#include "support/environment.hpp"
#include "util/error.hpp"

// After <windows.h>.
#include <tlhelp32.h>

namespace tw {
namespace {

using namespace std::chrono_literals;
namespace win = platform::win;

TEST(WindowsChildProcess, ArgumentsReachTheChildExactlyAsGiven) {
    FakeTools tools;
    tools.add("echo-args", {.echo_args = true});
    const std::vector<std::string> args = {
        "plain",
        "with blank",
        "",
        "\"",
        "say \"hi\"",
        "back\\slash",
        "trailing\\",
        "trailing two\\\\",
        "before quote\\\"",
        "two before quote\\\\\"",
        "\\\\server\\share\\dir with blank\\",
        "tab\there",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
        "--opt=\"a b\" c",
    };
    const platform::ToolResult r = platform::run_tool("echo-args", args);
    std::string expected;
    for (const std::string& a : args) expected += a + "\n";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

TEST(WindowsChildProcess, ExitCodesKeepAll32Bits) {
    FakeTools tools;
    for (const int code : {15007, static_cast<int>(0xC0000005u), -1, 0x7FFFFFFF}) {
        tools.add("exits", {.exit_code = code});
        EXPECT_EQ(platform::run_tool("exits", {}).exit_code, code);
    }
}

TEST(WindowsChildProcess, ToolNamesAreFoundInTheSystemDirectoryOnly) {
    FakeTools tools;
    tools.add("probe", {.out = "system directory\n"});
    // Programs of the same names in the working directory and on PATH.
    TempDir dir;
    const std::filesystem::path fake = TARNWICK_FAKE_TOOL;
    for (const char* name : {"probe", "elsewhere"}) {
        std::filesystem::copy_file(fake, dir.path() / (std::string(name) + ".exe"));
        write_file(dir.path() / (std::string(name) + ".exe.behaviour"), "out 5\nhere!\n");
    }
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    ScopedEnvironmentVariable path("PATH", win::utf8_from_wide(dir.path().wstring()) + ";" +
                                               environment_variable("PATH").value_or(""));
    const platform::ToolResult found = platform::run_tool("probe", {});
    const std::string missing = failure_of([] { platform::run_tool("elsewhere", {}); });
    // A path is taken as given.
    const platform::ToolResult by_path = platform::run_tool(".\\probe.exe", {});
    std::filesystem::current_path(before);

    EXPECT_EQ(found.out, "system directory\n");
    EXPECT_EQ(missing, "running elsewhere: " + win::error_text(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(by_path.out, "here!");
}

// The threads of this process.
std::size_t own_thread_count() {
    win::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    return count;
}

// A tool is started with no console at all, so no console host comes up
// for it, and its output is read by the thread that runs it, without
// threads of its own.
TEST(WindowsChildProcess, ToolsRunWithoutAConsoleOrReaderThreads) {
    FakeTools tools;
    tools.add("console", {.echo_console = true});
    const platform::ToolResult console = platform::run_tool("console", {});
    EXPECT_EQ(console.exit_code, 0) << console.err;
    EXPECT_EQ(console.out, "no console\n");

    TempDir dir;
    const auto runs = dir.path() / "runs";
    tools.add("waits", {.out = "out", .err = "err", .hang_seconds = 3, .record = runs});
    const std::size_t before = own_thread_count();
    platform::ToolResult waited;
    std::thread runner([&] { waited = platform::run_tool("waits", {}, platform::ToolOptions{60s}); });
    for (int i = 0; i < 600 && read_recorded_runs(runs).empty(); ++i) std::this_thread::sleep_for(50ms);
    // The run is under way: the child is waiting with its output open.
    std::this_thread::sleep_for(500ms);
    const std::size_t during = own_thread_count();
    runner.join();
    EXPECT_EQ(waited.out, "out");
    EXPECT_EQ(waited.err, "err");
    EXPECT_LE(during, before + 1) << "threads beside the one running the tool";
}

TEST(WindowsChildProcess, NoHandleOfOursReachesTheChild) {
    // A file we hold open, inheritable, and shared with nobody: while any
    // process still holds it, it cannot be opened again.
    TempDir dir;
    const std::filesystem::path held = dir.path() / "held";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    win::UniqueHandle ours(CreateFileW(held.c_str(), GENERIC_WRITE, 0, &inheritable, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(ours) << win::last_error_text();

    FakeTools tools;
    const std::filesystem::path started = dir.path() / "started";
    tools.add("holder", {.hang_seconds = 5, .grandchild_pid_file = started});
    std::thread run([] { platform::run_tool("holder", {}, platform::ToolOptions{20s}); });
    for (int i = 0; i < 400 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(50ms);
    ours.reset();
    win::UniqueHandle again(CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    const DWORD error = GetLastError();
    run.join();
    EXPECT_TRUE(std::filesystem::exists(started));
    EXPECT_TRUE(again) << "the child (or its child) holds our handle: " << win::error_text(error);
}

TEST(WindowsChildProcess, EnvironmentChangesAndStandardInputReachTheChild) {
    ScopedEnvironmentVariable kept("TW_TEST_KEPT", "inherited");
    ScopedEnvironmentVariable changed("TW_TEST_CHANGED", "old");
    ScopedEnvironmentVariable removed("TW_TEST_REMOVED", "old");
    FakeTools tools;
    // It writes a megabyte before it reads: the input is fed beside the
    // reading, or neither side would get on.
    const std::string first(1 << 20, 'o');
    tools.add("env", {.out = first,
                      .echo_env = {"TW_TEST_KEPT", "TW_TEST_CHANGED", "TW_TEST_REMOVED", "TW_TEST_NEW"},
                      .echo_stdin = true});
    platform::ToolOptions options;
    options.timeout = 60s;
    // Names compare without regard to case, as Windows does.
    options.environment = {{"tw_test_changed", "new \xC3\xA9"}, {"TW_TEST_REMOVED", std::nullopt}, {"TW_TEST_NEW", "1"}};
    options.stdin_text = std::string(1 << 20, 'i') + "\nend\n";
    const platform::ToolResult r = platform::run_tool("env", {}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, first +
                         "TW_TEST_KEPT=inherited\n"
                         "TW_TEST_CHANGED=new \xC3\xA9\n"
                         "TW_TEST_REMOVED unset\n"
                         "TW_TEST_NEW=1\n" +
                         *options.stdin_text);

    // Without changes, the environment is inherited as it is; without
    // input, standard input is empty.
    const platform::ToolResult plain = platform::run_tool("env", {});
    EXPECT_EQ(plain.out, first +
                             "TW_TEST_KEPT=inherited\n"
                             "TW_TEST_CHANGED=old\n"
                             "TW_TEST_REMOVED=old\n"
                             "TW_TEST_NEW unset\n");
}

}  // namespace
}  // namespace tw
