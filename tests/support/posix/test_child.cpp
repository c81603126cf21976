/*
 * Starts a test's child with posix_spawnp, input from /dev/null and output either to two pipes or
 * appended to one file, and tracks it in a State holding the pid, exit status and the pipes' read
 * ends. Each read end is handed out once as an FdPipe that owns and closes it. Signals go through
 * kill; alive and wait reap the child with waitpid and mark it exited, so the destructor kills and
 * reaps only a child not yet reaped. process_gone_within polls a pid with signal 0.
 */
#include "support/test_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace tw {

namespace {

class FdPipe : public OutputPipe {
public:
    explicit FdPipe(int fd) : fd_(fd) {}
    ~FdPipe() override { close(fd_); }
    std::size_t read(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            // EINTR is retried; any other error returns 0, the same as end of file.
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return 0;
        }
    }

private:
    int fd_;
};

// The inherited environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // An inherited entry is kept only when its name, the text before the first '=', is not
        // among the changes, so a change without a value drops the variable.
        if (!changes.contains(std::string(entry.substr(0, entry.find('='))))) out.emplace_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

}  // namespace

struct TestChild::State {
    pid_t pid = -1;
    bool exited = false;
    int status = 0;
    int out = -1;
    int err = -1;
};

TestChild::TestChild(const std::vector<std::string>& argv, const TestChildOptions& options)
    : state_(std::make_unique<State>()) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.output_file) {
        posix_spawn_file_actions_addopen(&actions, 1, options.output_file->c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        // Standard error becomes a copy of the file just opened on descriptor 1, so both streams
        // append to the same file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions give the child
        // copies on 1 and 2 without that flag.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    }
    // posix_spawnp takes non-const char pointers, so the strings are copied and each array ends
    // with a null.
    std::vector<std::string> arguments = argv;
    std::vector<char*> raw_argv;
    for (std::string& a : arguments) raw_argv.push_back(a.data());
    raw_argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment(options.environment);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawnp(&state_->pid, raw_argv[0], &actions, nullptr, raw_argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends so a reader sees end of file once the child and what it
    // started have closed theirs.
    for (int fd : {out[1], err[1]})
        if (fd >= 0) close(fd);
    state_->out = out[0];
    state_->err = err[0];
    if (rc != 0) {
        for (int fd : {out[0], err[0]})
            if (fd >= 0) close(fd);
        throw std::runtime_error("starting " + argv.front() + ": " + std::strerror(rc));
    }
}

TestChild::~TestChild() {
    if (!state_->exited) {
        ::kill(state_->pid, SIGKILL);
        waitpid(state_->pid, nullptr, 0);
    }
    for (int fd : {state_->out, state_->err})
        if (fd >= 0) close(fd);
}

std::unique_ptr<OutputPipe> TestChild::take_output() {
    if (state_->out < 0) return nullptr;
    return std::make_unique<FdPipe>(std::exchange(state_->out, -1));
}

std::unique_ptr<OutputPipe> TestChild::take_errors() {
    if (state_->err < 0) return nullptr;
    return std::make_unique<FdPipe>(std::exchange(state_->err, -1));
}

void TestChild::interrupt() { ::kill(state_->pid, SIGINT); }

void TestChild::request_stop() { ::kill(state_->pid, SIGTERM); }

void TestChild::kill() { ::kill(state_->pid, SIGKILL); }

bool TestChild::alive() {
    // WNOHANG returns 0 while the child runs; only a reap of this pid marks it exited and keeps
    // the status for wait.
    if (!state_->exited && waitpid(state_->pid, &state_->status, WNOHANG) == state_->pid) state_->exited = true;
    return !state_->exited;
}

int TestChild::wait() {
    if (!state_->exited) {
        while (waitpid(state_->pid, &state_->status, 0) < 0 && errno == EINTR) {
        }
        state_->exited = true;
    }
    return WIFEXITED(state_->status) ? WEXITSTATUS(state_->status) : -1;
}

std::int64_t TestChild::pid() const { return state_->pid; }

}  // namespace tw

namespace tw {

bool process_gone_within(std::int64_t pid, std::chrono::milliseconds timeout) {
    // A killed orphan may linger a moment as a zombie of init.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::kill(static_cast<pid_t>(pid), 0) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace tw
