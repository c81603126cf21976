#include "support/incident_end_to_end.hpp"

#include <gtest/gtest.h>

#include "platform/path_text.hpp"
#include "platform/service/windows_command_line.hpp"
#include "report/html_escape.hpp"
#include "support/test_child.hpp"
#include "test_support.hpp"

namespace tw {

// A file name Windows takes, with markup in it.
const char* const kBurnerName = "x&y'.exe";

// Listed with PowerShell once a monitoring cycle.
const bool kAgentListsServices = true;

// Six copies of the test's busy program, each keeping a processor busy,
// started from a copy of it under the burner's name. They get no console:
// a console host beside each would burn as much as they do.
struct CpuBurner::State {
    std::vector<std::unique_ptr<TestChild>> burners;
};

CpuBurner::CpuBurner(const std::filesystem::path& dir) : state_(std::make_unique<State>()) {
    const auto program = dir / platform::path_from_utf8(kBurnerName);
    std::filesystem::copy_file(platform::path_from_utf8(TARNWICK_BUSY_CHILD), program,
                               std::filesystem::copy_options::overwrite_existing);
    for (int i = 0; i < 6; ++i)
        state_->burners.push_back(std::make_unique<TestChild>(
            std::vector<std::string>{platform::utf8_from_path(program), "burn"},
            TestChildOptions{.output_file = dir / ("burner" + std::to_string(i) + ".log"), .no_console = true}));
}

CpuBurner::~CpuBurner() = default;

bool CpuBurner::started() const { return !state_->burners.empty(); }

void CpuBurner::stop() {
    for (auto& burner : state_->burners) {
        burner->kill();
        burner->wait();
    }
    state_->burners.clear();
}

// The line the system holds for the program is the one the agent
// records.
AwkwardProgram awkward_program(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {TARNWICK_BUSY_CHILD};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return {argv, platform::windows_command_line(argv)};
}

// No browser here: the page names the cause and lists the burner, as
// text.
void expect_page_names_the_cause(const std::filesystem::path& html, const std::string& cause,
                                 bool burner_listed) {
    const std::string page = read_file(html);
    EXPECT_NE(page.find("<div class=\"cause\">" + html_escape(cause) + "</div>"), std::string::npos) << page;
    if (burner_listed) EXPECT_NE(page.find("<td>x&amp;y'.exe</td>"), std::string::npos) << page;
}

}  // namespace tw
