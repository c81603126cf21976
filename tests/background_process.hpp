// A helper program a test runs beside itself (a real syslog collector, a
// real SMTP server): started with its output going to a file, and stopped
// when the object goes away.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tw {

class TestChild;

class BackgroundProcess {
public:
    // Starts argv[0] (a path) with standard input from the null device and
    // standard output and error appended to `output`; throws on failure.
    BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& output);
    ~BackgroundProcess();  // stop()
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // True while the process has not ended.
    bool running();
    // Asks it to end (SIGTERM; Ctrl-C on Windows), gives it up to five
    // seconds, then ends it at once.
    void stop();
    // Ends it at once (SIGKILL, TerminateProcess) and waits for the end.
    void kill();

private:
    std::unique_ptr<TestChild> child_;
};

}  // namespace tw
