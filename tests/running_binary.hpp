// The tarnwick binary running as a child whose output is read while it
// runs, so a test can wait for a line and then ask it to stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {

class TestChild;

struct RunningBinaryOptions {
    // A command to run tarnwick behind (looked up on PATH; it ends by
    // running the rest of its arguments).
    std::vector<std::string> launcher;
    // Changes to the environment besides the ones every run gets.
    std::map<std::string, std::optional<std::string>> environment;
    // The program to run in tarnwick's place (a build of it with a test's
    // stand-ins linked in); empty: tarnwick itself.
    std::string program;
};

class RunningBinary {
public:
    // Runs tarnwick with `args`. Colour is off and the logging filter
    // variable unset.
    explicit RunningBinary(const std::vector<std::string>& args, const RunningBinaryOptions& options = {});
    ~RunningBinary();  // kills it if it still runs
    RunningBinary(const RunningBinary&) = delete;
    RunningBinary& operator=(const RunningBinary&) = delete;

    // Waits until standard error contains `text`; false when the time is
    // up or the output has ended without it.
    bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Ctrl-C (SIGINT on POSIX, the console's Ctrl-C on Windows).
    void interrupt();
    // Ends it at once (SIGKILL, TerminateProcess).
    void kill();

    // The child's process id (the launcher's, when there is one).
    std::int64_t pid() const;

    // True while the child has not ended.
    bool alive();

    // Waits for the end and for its output; returns the exit code (-1 when
    // killed). One that has not ended within `limit` (a lost Ctrl-C, a stop
    // that never completes) is killed and a line saying so is added to its
    // standard error: its test fails instead of hanging the suite.
    int finish(std::chrono::milliseconds limit = std::chrono::minutes(5));

    // What it has written so far.
    std::string out() const;
    std::string err() const;

private:
    struct Output;
    std::unique_ptr<TestChild> child_;
    std::shared_ptr<Output> output_;
    bool interrupted_ = false;
};

}  // namespace tw
