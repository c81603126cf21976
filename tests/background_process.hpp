// A helper program a test runs beside itself (a real syslog collector, a
// real SMTP server): started with its output going to a file, and stopped
// by its process id when the object goes away.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tw {

class BackgroundProcess {
public:
    // Starts argv[0] (a path) with standard input from /dev/null and
    // standard output and error appended to `output`; throws on failure.
    BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& output);
    ~BackgroundProcess();  // stop()
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // True while the process has not ended.
    bool running();
    // SIGTERM, up to five seconds' grace, then SIGKILL.
    void stop();

private:
    pid_t pid_ = -1;
};

}  // namespace tw
