// The processes the end-to-end incident test (tests/incident/) starts
// beside the agent, and how the incident page shows the burner.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tw {

// The name the burner's processes run under: markup, in a form the system
// takes for a process.
extern const char* const kBurnerName;

// Whether the agent lists Windows services here (with PowerShell, once a
// monitoring cycle): on Windows it does, a POSIX system has none.
extern const bool kAgentListsServices;

// Six processes named `kBurnerName`, each keeping a processor busy until
// stopped; `dir` takes what they need on disk.
class CpuBurner {
public:
    explicit CpuBurner(const std::filesystem::path& dir);
    ~CpuBurner();
    CpuBurner(const CpuBurner&) = delete;
    CpuBurner& operator=(const CpuBurner&) = delete;

    bool started() const;
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A program that waits, started with `arguments`, and the command line
// the agent records for it.
struct AwkwardProgram {
    std::vector<std::string> argv;
    std::string command_line;
};
AwkwardProgram awkward_program(const std::vector<std::string>& arguments);

// Checks that the incident page at `html` shows `cause` as the probable
// cause and, when `burner_listed` (the burner is among the candidates),
// the burner's name, both as text rather than markup.
void expect_page_names_the_cause(const std::filesystem::path& html, const std::string& cause,
                                 bool burner_listed);

}  // namespace tw
