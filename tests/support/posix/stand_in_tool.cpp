#include "support/stand_in_tool.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tw::stand_in {

std::string own_path() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // A failed readlink gives -1 and so an empty path; readlink writes no null, so its count sets
    // the length.
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path;
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

std::optional<std::string> environment_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return value;
}

void binary_standard_streams() {}

void close_output() {
    std::fflush(nullptr);
    close(1);
    close(2);
}

void sleep_seconds(long seconds) { sleep(static_cast<unsigned>(seconds)); }

bool has_console() {
    const int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

long start_grandchild(long hang_seconds) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("starting the grandchild failed");
    // The forked child keeps the parent's streams while it sleeps, and _exit skips the parent's
    // exit handlers and buffers.
    if (pid == 0) {
        sleep_seconds(hang_seconds);
        _exit(0);
    }
    return static_cast<long>(pid);
}

}  // namespace tw::stand_in
