// The tarnwick binary running as a child whose output is read while it
// runs, so a test can wait for a line and then send signals.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tw {

class RunningBinary {
public:
    // Runs tarnwick with `args`, behind the `launcher` command when one is
    // given (looked up on PATH; it ends by running the rest of its
    // arguments). Colour is off and the logging filter variable unset.
    explicit RunningBinary(const std::vector<std::string>& args, const std::vector<std::string>& launcher = {});
    ~RunningBinary();
    RunningBinary(const RunningBinary&) = delete;
    RunningBinary& operator=(const RunningBinary&) = delete;

    // Reads output until standard error contains `text` or the time is up.
    bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    void signal(int sig);

    // The child's process id (the launcher's, when there is one).
    pid_t pid() const { return pid_; }

    // True while the child has not ended.
    bool alive();

    // Reads to the end and returns the exit code (-1 when killed).
    int finish();

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // False when both streams have ended or nothing came in time.
    bool read_some(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    int fds_[2] = {-1, -1};
    std::string out_, err_;
};

}  // namespace tw
