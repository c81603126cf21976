#include "core/logging.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "core/clock.hpp"
#include "core/folder_wait.hpp"
#include "platform/absolute_path.hpp"
#include "platform/console_colour.hpp"
#include "platform/console_text.hpp"
#include "platform/environment.hpp"
#include "platform/os_file.hpp"
#include "platform/owner_only_files.hpp"
#include "platform/path_text.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw::log {

namespace {

std::atomic<bool> g_installed{false};

// Writes each line in one write call through `write`, which gives the
// system's text of a failure.
LineWriter line_writer(std::function<std::string(std::string_view)> write) {
    return [write = std::move(write)](const std::string& text) {
        std::string line = text;
        line += '\n';
        const std::string error = write(line);
        if (!error.empty()) throw Error("writing log line: " + error);
    };
}

LineWriter file_writer(platform::OsFile file) {
    auto owned = std::make_shared<platform::OsFile>(std::move(file));
    return line_writer([owned](std::string_view line) {
        std::string error;
        owned->write_all(line, error);
        return error;
    });
}

// Standard error: on a Windows console as UTF-16 through the console's own
// call.
LineWriter standard_error_writer() {
    return line_writer(
        [](std::string_view line) { return platform::write_standard(platform::StandardStream::Error, line); });
}

// The service's log while its folder waits: lines go to the fallback file
// (or standard error) until the log file can be opened, and are counted.
struct SwitchingLog {
    std::mutex mutex;
    std::optional<platform::OsFile> file;  // none: standard error
    bool in_log_folder = false;
    std::weak_ptr<FolderWait> wait;

    void write(const std::string& text) {
        std::string line = text;
        line += '\n';
        std::string error;
        std::shared_ptr<FolderWait> waiting;
        {
            const std::lock_guard guard(mutex);
            if (!in_log_folder) waiting = wait.lock();
            if (file)
                file->write_all(line, error);
            else
                error = platform::write_standard(platform::StandardStream::Error, line);
        }
        if (waiting) waiting->count_unwritten();
        if (!error.empty()) throw Error("writing log line: " + error);
    }

    // Makes the log's folder and opens the log file in it, which takes
    // every later line. Throws with the reason; logs nothing.
    void open_log_file(const std::filesystem::path& log_file) {
        const std::filesystem::path folder = log_file.parent_path();
        with_reason(fmt::format("creating {}", platform::utf8_from_path(folder)),
                    [&] { platform::create_directories_owner_only(folder); });
        rotate_if_oversized(log_file);
        platform::OsFile opened = with_reason(fmt::format("opening {}", platform::utf8_from_path(log_file)), [&] {
            return platform::OsFile::open_append(log_file, platform::NewFileAccess::Shared);
        });
        const std::lock_guard guard(mutex);
        file = std::move(opened);
        in_log_folder = true;
    }
};

// Kept for the process's life, like the logger that writes through it.
std::shared_ptr<FolderWait> g_log_folder_wait;

}  // namespace

std::filesystem::path log_file_beside(const std::filesystem::path& config_file) {
    return platform::path_in_folder(platform::absolute_path(config_file).parent_path(), "tarnwick.log");
}

std::filesystem::path backup_path(const std::filesystem::path& path) {
    std::filesystem::path backup = path;
    backup.replace_extension("log.1");
    return backup;
}

void rotate_if_oversized(const std::filesystem::path& path, std::uintmax_t limit) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size <= limit) return;
    std::filesystem::rename(path, backup_path(path), ec);  // a failure is ignored
}

std::optional<OpenedLogFile> open_first_log_file(const std::vector<std::filesystem::path>& log_files) {
    for (const std::filesystem::path& path : log_files) {
        // The agent's own folders are owner-only whichever is made first:
        // the log's folder may be inside the store's (a failure is left to
        // the open below).
        if (path.has_parent_path()) {
            try {
                platform::create_directories_owner_only(path.parent_path());
            } catch (const std::exception&) {
            }
        }
        rotate_if_oversized(path);
        try {
            return OpenedLogFile{path, platform::OsFile::open_append(path, platform::NewFileAccess::Shared)};
        } catch (const std::exception&) {
            // The next one, or standard error.
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> init_logging_to_first(std::string_view default_level,
                                                           const std::vector<std::filesystem::path>& log_files) {
    if (g_installed.exchange(true)) throw Error("Unable to install global subscriber");

    const std::optional<std::string> level = platform::environment_variable("SPDLOG_LEVEL");
    Filter filter = Filter::from_environment(level ? level->c_str() : nullptr, default_level);

    LineWriter writer;
    bool color = false;
    std::optional<std::filesystem::path> used;
    if (std::optional<OpenedLogFile> opened = open_first_log_file(log_files)) {
        used = std::move(opened->path);
        writer = file_writer(std::move(opened->file));
    } else {
        const std::optional<std::string> no_color = platform::environment_variable("NO_COLOR");
        color = console_colour_wanted(no_color ? no_color->c_str() : nullptr) && platform::prepare_console_colour();
        writer = standard_error_writer();
    }
    install(std::move(filter), color, std::move(writer), system_clock());
    return used;
}

void init_service_logging(std::string_view default_level, const std::filesystem::path& log_file,
                          const std::filesystem::path& fallback_file) {
    if (g_installed.exchange(true)) throw Error("Unable to install global subscriber");
    const std::optional<std::string> level = platform::environment_variable("SPDLOG_LEVEL");
    Filter filter = Filter::from_environment(level ? level->c_str() : nullptr, default_level);
    if (std::optional<OpenedLogFile> opened = open_first_log_file({log_file})) {
        install(std::move(filter), false, file_writer(std::move(opened->file)), system_clock());
        return;
    }
    auto log = std::make_shared<SwitchingLog>();
    if (std::optional<OpenedLogFile> opened = open_first_log_file({fallback_file})) log->file = std::move(opened->file);
    install(std::move(filter), false, [log](const std::string& line) { log->write(line); }, system_clock());
    g_log_folder_wait = FolderWait::make_or_wait(
        log_file.parent_path(), "log", [log, log_file] { log->open_log_file(log_file); }, system_clock());
    const std::lock_guard guard(log->mutex);
    log->wait = g_log_folder_wait;
}

void init_logging(std::string_view default_level, const std::optional<std::filesystem::path>& log_file) {
    std::vector<std::filesystem::path> files;
    if (log_file) files.push_back(*log_file);
    (void)init_logging_to_first(default_level, files);
}

}  // namespace tw::log
