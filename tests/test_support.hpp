// Small helpers shared by the tests: temporary directories, file reading
// and writing, and running the tarnwick binary as a child process.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Makes `dir` the working directory for its lifetime (children started
// meanwhile start there too), then puts the previous one back.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& dir);
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

void write_file(const std::filesystem::path& p, const std::string& content);

// The path as a TOML string value for a configuration a test writes
// (quoted; backslashes of Windows paths kept as they are).
std::string toml_path(const std::filesystem::path& p);
std::string read_file(const std::filesystem::path& p);

struct ProcessResult {
    int exit_code = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is a path) with the given environment changes
// (a nullopt value unsets the variable) and waits for it to end.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env = {},
                          const std::optional<std::string>& stdin_text = std::nullopt);

// The whole error chain ("outer: inner") of what `f` throws; empty when it
// returns normally.
std::string failure_of(const std::function<void()>& f);

// The path of the built tarnwick executable.
std::string tarnwick_binary();

}  // namespace tw
