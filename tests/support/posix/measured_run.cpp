#include "support/measured_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <stdexcept>

extern char** environ;

namespace tw {

namespace {

// The largest resident set of the program /usr/bin/time ran, from the
// file it wrote ("%M": kilobytes, on the last line).
std::optional<std::uint64_t> peak_from(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    try {
        return static_cast<std::uint64_t>(std::stoull(last)) * 1024;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// The program runs under /usr/bin/time when it is there: the peak that
// wait4 reports for a child counts what the parent held when the child
// started (the child's memory is the parent's until it runs the program),
// while /usr/bin/time is small.
MeasuredRun measured_run(const std::vector<std::string>& command) {
    const std::filesystem::path peak_file =
        std::filesystem::temp_directory_path() / ("measured-run-" + std::to_string(::getpid()) + ".peak");
    const bool timed = ::access("/usr/bin/time", X_OK) == 0;
    std::vector<std::string> argv;
    if (timed) argv = {"/usr/bin/time", "-f", "%M", "-o", peak_file.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args.front(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("cannot wait for " + command.front());
    }
    MeasuredRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (timed) {
        run.peak_resident_bytes = peak_from(peak_file);
        std::filesystem::remove(peak_file);
    }
    return run;
}

}  // namespace tw
