#include "running_binary.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "test_support.hpp"

namespace tw {

using namespace std::chrono_literals;

RunningBinary::RunningBinary(const std::vector<std::string>& args, const std::vector<std::string>& launcher) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        setenv("NO_COLOR", "1", 1);
        unsetenv("SPDLOG_LEVEL");
        std::vector<std::string> argv = launcher;
        argv.push_back(tarnwick_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    fds_[0] = out[0];
    fds_[1] = err[0];
}

RunningBinary::~RunningBinary() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_)
        if (fd >= 0) close(fd);
}

bool RunningBinary::wait_for_err(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (err_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms || !read_some(left)) return false;
    }
    return true;
}

void RunningBinary::signal(int sig) { kill(pid_, sig); }

bool RunningBinary::alive() {
    if (exited_) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return !exited_;
}

int RunningBinary::finish() {
    while (read_some(10s)) {
    }
    if (!exited_) waitpid(pid_, &status_, 0);
    exited_ = true;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool RunningBinary::read_some(std::chrono::milliseconds timeout) {
    pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (fds_[0] < 0 && fds_[1] < 0) return false;
    int n = poll(p, 2, static_cast<int>(timeout.count()));
    if (n <= 0) return false;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        if (fds_[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = read(fds_[i], buf, sizeof buf);
        if (got <= 0) {
            close(fds_[i]);
            fds_[i] = -1;
        } else {
            (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(got));
        }
    }
    return true;
}

}  // namespace tw
