/*
 * Implements the shared test helpers: a private temporary directory deleted with its contents, a
 * scoped working directory, whole-file reading and writing, and running a program through the
 * platform's tool runner. Each scoped helper undoes its change in its destructor and ignores
 * errors there, so a destructor never throws.
 */
#include "test_support.hpp"

#include "config/config_writer.hpp"
#include "platform/child_process.hpp"
#include "platform/path_text.hpp"
#include "util/error.hpp"

#include <cstdlib>
#include <mutex>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tw {

TempDir::TempDir() {
    // One generator for every TempDir, seeded once; the mutex serialises draws from tests running
    // on several threads.
    static std::mt19937_64 random{std::random_device{}()};
    static std::mutex random_lock;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t suffix = 0;
        {
            std::lock_guard lock(random_lock);
            suffix = random();
        }
        // The remainder keeps at most nine digits: suffix 12345678901 gives
        // "tarnwick-test-345678901".
        std::filesystem::path candidate = base / ("tarnwick-test-" + std::to_string(suffix % 1'000'000'000));
        // Created by us alone: a directory that already exists is not taken.
        if (std::filesystem::create_directory(candidate)) {
            // Replacing the mode with owner_all leaves the group and others no access.
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
            path_ = candidate;
            return;
        }
    }
    // create_directory returns false only when the name already exists; any other failure throws
    // out of the loop at once.
    throw std::runtime_error("creating a temporary directory failed");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
    // The working directory belongs to the whole process, so every thread sees the change until
    // the destructor restores previous_.
    std::filesystem::current_path(dir);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

void write_file(const std::filesystem::path& p, const std::string& content) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    // trunc replaces any earlier content.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
}

std::string toml_path(const std::filesystem::path& p) { return toml_string_value(platform::utf8_from_path(p)); }

std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string tarnwick_binary() { return TARNWICK_BINARY; }

std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        // Only exceptions derived from std::exception are turned into text; any other kind
        // propagates.
        return error_chain(e);
    }
    return "";
}

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env,
                          const std::optional<std::string>& stdin_text) {
    platform::ToolOptions options;
    options.environment = env;
    options.stdin_text = stdin_text;
    const platform::ToolResult result =
        platform::run_tool(argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()), options);
    return ProcessResult{result.exit_code, result.out, result.err};
}

}  // namespace tw
