#include "support/incident_end_to_end.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "browser/headless_chromium.hpp"

extern char** environ;

namespace tw {

// Short enough for the kernel's process name (15 bytes), and markup.
const char* const kBurnerName = "<b>x</b>&y";

// No Windows services, and no PowerShell started to list them.
const bool kAgentListsServices = false;

// Six processes of one name burning CPU in a session of their own; the
// session's scheduling group gets a higher weight so the burner stands out
// on a machine that is busy anyway. Killed with its process group.
struct CpuBurner::State {
    pid_t pid = -1;
};

CpuBurner::CpuBurner(const std::filesystem::path&) : state_(std::make_unique<State>()) {
    const std::string code = std::string(
                                 "import ctypes, os\n"
                                 "os.setsid()\n"
                                 "try:\n"
                                 "    open('/proc/self/autogroup', 'w').write('-15')\n"
                                 "except OSError:\n"
                                 "    pass\n"
                                 "ctypes.CDLL(None).prctl(15, b'") +
                             kBurnerName +
                             "', 0, 0, 0)\n"
                             "for _ in range(5):\n"
                             "    if os.fork() == 0:\n"
                             "        break\n"
                             "while True:\n"
                             "    pass\n";
    std::vector<std::string> args = {"python3", "-c", code};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&state_->pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) state_->pid = -1;
}

CpuBurner::~CpuBurner() { stop(); }

bool CpuBurner::started() const { return state_->pid > 0; }

void CpuBurner::stop() {
    if (state_->pid <= 0) return;
    kill(-state_->pid, SIGKILL);  // the session it made is its process group
    kill(state_->pid, SIGKILL);
    waitpid(state_->pid, nullptr, 0);
    state_->pid = -1;
}

// The process table gives the program's arguments, which the agent joins
// with blanks.
AwkwardProgram awkward_program(const std::vector<std::string>& arguments) {
    // The system's interpreter itself: a launcher script in front of it
    // would be seen before it replaces itself with the interpreter.
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", "import time; time.sleep(120)"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    return {argv, line};
}

// The page in a real browser: it renders, and the names are text.
void expect_page_names_the_cause(const std::filesystem::path& html, const std::string& cause,
                                 bool burner_listed) {
    test::RenderedPage page = test::load_in_headless_chromium(html);
    ASSERT_EQ(page.exit_code, 0) << page.browser_log;
    EXPECT_TRUE(page.console_messages.empty()) << page.browser_log;
    const std::string text = test::dom_text(page.dom);
    EXPECT_NE(text.find("Probable root cause\n    " + cause + "\n"), std::string::npos) << text;
    if (burner_listed) EXPECT_NE(text.find(kBurnerName), std::string::npos) << text;
    EXPECT_EQ(page.dom.find("<b>x</b>"), std::string::npos);
}

}  // namespace tw
