#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "util/error.hpp"

extern char** environ;

namespace tw::platform {

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (pipe2(fd, O_CLOEXEC) != 0) throw Error(std::string("creating pipe: ") + std::strerror(errno));
    }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void close_end(int i) {
        if (fd[i] >= 0) close(fd[i]);
        fd[i] = -1;
    }
};

// Milliseconds until the deadline for poll(): -1 (wait for ever) without
// one, 0 once it has passed.
int poll_timeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
}

bool read_pipes(int out_fd, int err_fd, std::string& out, std::string& err,
                std::optional<std::chrono::steady_clock::time_point> deadline) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = 2;
    char buf[8192];
    while (open_fds > 0) {
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
        int ready = poll(fds, 2, poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (ready == 0) continue;  // the deadline check ends the wait
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    return true;
}

// Reaps the child; with a deadline, gives up (false) when the child is
// still running then.
bool reap_before(pid_t pid, int& status, std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        pid_t done = waitpid(pid, &status, deadline ? WNOHANG : 0);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return true;
        if (done == 0) {
            if (std::chrono::steady_clock::now() >= *deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// The inherited environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string name(entry.substr(0, entry.find('=')));
        if (!changes.contains(name)) out.emplace_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

// Whether looking `program` up on PATH as posix_spawnp does can only end
// in "No such file or directory": it names no path, and no folder of PATH
// holds anything of that name. A tool that is missing (the Windows tools on
// this system) is then reported without starting a child each time; when
// anything is found the child is started and its start tells the rest.
bool missing_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (program.empty() || program.find('/') != std::string::npos || path == nullptr) return false;
    std::string candidate;
    for (std::string_view rest = path;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // An empty folder is the working directory.
        candidate.assign(folder.empty() ? std::string_view(".") : folder);
        candidate += '/';
        candidate += program;
        if (::access(candidate.c_str(), F_OK) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
        if (colon == std::string_view::npos) return true;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string system_program_path(const std::string& relative) { return relative; }

ToolResult run_tool(const std::string& program, const std::vector<std::string>& args,
                    const ToolOptions& options) {
    return with_context("running " + program, [&] {
        // An argument list is passed as C strings: a NUL would cut an
        // argument short without a word.
        for (const std::string& a : args)
            if (a.find('\0') != std::string::npos) throw Error("an argument holds a NUL character");
        if (missing_on_path(program)) throw Error(std::strerror(ENOENT));
        Pipe out, err;
        std::optional<Pipe> in;
        if (options.stdin_text) in.emplace();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in)
            posix_spawn_file_actions_adddup2(&actions, in->fd[0], 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t empty, defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        sigaddset(&defaults, SIGQUIT);
        posix_spawnattr_setsigmask(&attr, &empty);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
        std::vector<std::string> environment;
        std::vector<char*> envp;
        if (!options.environment.empty()) {
            environment = child_environment(options.environment);
            for (std::string& e : environment) envp.push_back(e.data());
            envp.push_back(nullptr);
        }
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(),
                              envp.empty() ? environ : envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) throw Error(std::strerror(rc));

        out.close_end(1);
        err.close_end(1);
        std::thread feeder;
        if (in) {
            in->close_end(0);
            // Written beside the reads, so a child that answers before it has
            // read everything cannot block us.
            feeder = std::thread([&in, &text = *options.stdin_text] {
                // A child that ends without reading gives EPIPE here, not a
                // signal that ends us.
                sigset_t pipe_signal;
                sigemptyset(&pipe_signal);
                sigaddset(&pipe_signal, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
                std::size_t done = 0;
                while (done < text.size()) {
                    const ssize_t n = ::write(in->fd[1], text.data() + done, text.size() - done);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    done += static_cast<std::size_t>(n);
                }
                in->close_end(1);
            });
        }
        struct JoinFeeder {
            std::thread& t;
            ~JoinFeeder() {
                if (t.joinable()) t.join();
            }
        } join_feeder{feeder};
        ToolResult result;
        int status = 0;
        // A child may close its output and still run on: the bound covers
        // its end too.
        if (!read_pipes(out.fd[0], err.fd[0], result.out, result.err, deadline) ||
            !reap_before(pid, status, deadline)) {
            // The child has its own process group (its id is the child's):
            // end the whole group so no grandchild keeps a pipe open.
            kill(-pid, SIGKILL);
            result.timed_out = true;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    });
}

}  // namespace tw::platform
