// A program a test starts beside itself: standard input from the null
// device; standard output and error read by the test through pipes, or
// both appended to a file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// The reading end of a child's output, closed when destroyed.
class OutputPipe {
public:
    virtual ~OutputPipe() = default;
    // Blocks until the child writes; 0 once every writer has closed it.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

struct TestChildOptions {
    // Changes to the inherited environment: a value sets the variable,
    // nothing removes it.
    std::map<std::string, std::optional<std::string>> environment;
    // Both streams are appended to this file instead of going to pipes.
    std::optional<std::filesystem::path> output_file;
    // Windows: the child gets no console at all (no console host process
    // beside it); it cannot be sent Ctrl-C then, only killed.
    bool no_console = false;
};

class TestChild {
public:
    // `argv[0]` is a path (POSIX also looks a bare name up on PATH).
    // Throws when the program cannot be started.
    TestChild(const std::vector<std::string>& argv, const TestChildOptions& options = {});
    // Kills the child if it still runs.
    ~TestChild();
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    // The child's standard output and error, once each (none when they go
    // to a file).
    std::unique_ptr<OutputPipe> take_output();
    std::unique_ptr<OutputPipe> take_errors();

    // Ctrl-C: SIGINT on POSIX, the console's Ctrl-C event on Windows
    // (the child has a console of its own for it).
    void interrupt();
    // The system's request to end: SIGTERM on POSIX; Windows has none for
    // a console program, so the console's Ctrl-C stands in for it.
    void request_stop();
    // Ends it at once: SIGKILL, TerminateProcess.
    void kill();

    bool alive();
    // Waits for the end: the exit code, -1 when a signal ended it.
    int wait();

    std::int64_t pid() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tw

namespace tw {

// Whether the process with this id has ended (or ends within `timeout`).
bool process_gone_within(std::int64_t pid, std::chrono::milliseconds timeout);

}  // namespace tw
