// Which of a process's facts the Windows process table gets, over answers
// shaped like a real server's: protected processes and other accounts'
// processes refuse memory reads but answer the limited query, older
// systems lack the command-line query class, and ended processes answer
// nothing.
#include "platform/windows/process_details.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tw {
namespace {

namespace win = platform::win;

// Answers as the system would, counting the times the command line is
// asked of the process's memory.
class FakeProcessFacts final : public win::ProcessFactsSource {
public:
    // Each case sets these two answers; pids are ignored.
    std::optional<win::LimitedProcessFacts> limited_answer;
    std::optional<win::ProcessMemoryFacts> memory_answer;
    // Mutable because it is counted from the const `memory` query.
    mutable int command_line_reads = 0;

    std::optional<win::LimitedProcessFacts> limited(std::uint32_t) const override { return limited_answer; }
    // Every request for the command line is counted, even when there is no answer, so the count
    // measures attempts. Without the request the line is stripped, so a directory-only read never
    // yields one.
    std::optional<win::ProcessMemoryFacts> memory(std::uint32_t, bool with_command_line) const override {
        if (with_command_line) ++command_line_reads;
        if (!memory_answer) return std::nullopt;
        win::ProcessMemoryFacts facts = *memory_answer;
        if (!with_command_line) facts.command_line.reset();
        return facts;
    }
};

// The quoted command line of the same executable as `kExe`.
const std::string kLine = "\"C:\\Program Files\\Windows Defender\\MsMpEng.exe\"";
const std::string kExe = "C:\\Program Files\\Windows Defender\\MsMpEng.exe";

TEST(WindowsProcessDetails, TheCommandLineComesFromTheLimitedQueryFirst) {
    struct Case {
        const char* what;
        std::optional<win::LimitedProcessFacts> limited;
        std::optional<win::ProcessMemoryFacts> memory;
        std::vector<std::string> args;
        std::optional<std::string> exe;
        std::optional<std::string> owner;
        std::optional<std::string> cwd;
        int command_line_reads;
    };
    // Tracing the counts: when the limited query gives a line (even an empty one), memory is never
    // asked for it (0). When it gives none, one memory request is made, also when the process has
    // ended. Only memory gives `cwd`, and an empty line yields no arguments.
    const Case cases[] = {
        {"a protected process: the limited query only",
         win::LimitedProcessFacts{kExe, "S-1-5-18", kLine}, std::nullopt,
         {kLine}, kExe, "S-1-5-18", std::nullopt, 0},
        {"another account's process under a run without the debug privilege",
         win::LimitedProcessFacts{"C:\\Windows\\System32\\svchost.exe", std::nullopt,
                                  "C:\\Windows\\system32\\svchost.exe -k LocalService -p"},
         std::nullopt,
         {"C:\\Windows\\system32\\svchost.exe -k LocalService -p"}, "C:\\Windows\\System32\\svchost.exe",
         std::nullopt, std::nullopt, 0},
        {"the agent's own kind of process: memory is read for the directory alone",
         win::LimitedProcessFacts{"C:\\Tools\\app.exe", "S-1-5-21-1-2-3-1001", "app.exe --serve"},
         win::ProcessMemoryFacts{"app.exe --serve", "C:\\Tools"},
         {"app.exe --serve"}, "C:\\Tools\\app.exe", "S-1-5-21-1-2-3-1001", "C:\\Tools", 0},
        {"a system without the query class: the line is read from memory",
         win::LimitedProcessFacts{"C:\\Tools\\app.exe", "S-1-5-21-1-2-3-1001", std::nullopt},
         win::ProcessMemoryFacts{"app.exe --serve", "C:\\Tools"},
         {"app.exe --serve"}, "C:\\Tools\\app.exe", "S-1-5-21-1-2-3-1001", "C:\\Tools", 1},
        {"a protected process on a system without the query class",
         win::LimitedProcessFacts{kExe, std::nullopt, std::nullopt}, std::nullopt,
         {}, kExe, std::nullopt, std::nullopt, 1},
        {"the system process: an empty command line",
         win::LimitedProcessFacts{std::nullopt, std::nullopt, ""}, std::nullopt,
         {}, std::nullopt, std::nullopt, std::nullopt, 0},
        {"a process that has ended", std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        FakeProcessFacts source;
        source.limited_answer = c.limited;
        source.memory_answer = c.memory;
        // The pid is arbitrary because the fake ignores it.
        const platform::ProcessDetails d = win::read_process_details(4242, source);
        EXPECT_EQ(d.args, c.args) << c.what;
        EXPECT_EQ(d.exe, c.exe) << c.what;
        EXPECT_EQ(d.owner, c.owner) << c.what;
        EXPECT_EQ(d.cwd, c.cwd) << c.what;
        // The number of memory requests for the line tells the order of the queries apart from
        // their results.
        EXPECT_EQ(source.command_line_reads, c.command_line_reads) << c.what;
    }
}

}  // namespace
}  // namespace tw
