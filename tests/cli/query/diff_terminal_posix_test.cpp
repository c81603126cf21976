// `diff --after` run as the administrator runs it: on a terminal the
// stored file's control characters are shown escaped, into a pipe the
// file goes out byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>

#include "cli/query/query_fixture.hpp"

namespace tw::cli {
namespace {

struct TerminalRun {
    int exit_code = -1;
    std::string shown;  // what the terminal received
};

// Runs `argv` with its standard output and error on a new pseudo-terminal
// set to raw mode (no line-end translation), reading what it writes there
// until it ends.
TerminalRun run_on_terminal(const std::vector<std::string>& argv) {
    TerminalRun run;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return run;
    }
    const std::string terminal = ::ptsname(master);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int slave = ::open(terminal.c_str(), O_RDWR);
        termios mode{};
        if (slave < 0 || ::tcgetattr(slave, &mode) != 0) ::_exit(126);
        ::cfmakeraw(&mode);
        ::tcsetattr(slave, TCSANOW, &mode);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::close(slave);
        ::close(master);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.shown.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed the terminal
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class DiffOnATerminalTest : public QueryTest {};

TEST_F(DiffOnATerminalTest, StoredControlCharactersReachATerminalEscaped) {
    const std::string stored = "motd\r\x1b[Ahidden line\n";
    Event e = event_at(Category::File, "file.created", "created: /etc/motd", kQueryNow - 1h);
    e.target = "/etc/motd";
    e.after_sha = add_blob(stored);
    const std::int64_t id = add(e);
    store_.reset();
    const auto config = dir_.path() / "tarnwick.toml";
    write_file(config, "[storage]\nbase_dir = " + toml_path(dir_.path() / "data") + "\n");
    const std::vector<std::string> argv = {tarnwick_binary(), "--config", config.string(), "diff",
                                           std::to_string(id), "--after"};

    const TerminalRun shown = run_on_terminal(argv);
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_EQ(shown.shown, "motd\\r\\u{1b}[Ahidden line\n");

    const ProcessResult piped = run_process(argv);
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, stored);
}

}  // namespace
}  // namespace tw::cli
