#include "config/config_loader.hpp"

#include <cstdlib>
#include <iostream>
#include <system_error>

#include "config/config_reader.hpp"
#include "config/config_writer.hpp"
#include "platform/absolute_path.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/os_file.hpp"
#include "platform/owner_only_files.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/process_facts.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace tw {
namespace {

[[noreturn]] void fail(const std::string& context, const std::string& cause) {
    throw Error(context + ": " + cause);
}

bool metadata_available(const std::filesystem::path& path) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    return !ec;
}

// Writes the default file with exclusive creation. False when a file
// already stands at the path (it appeared after the metadata query).
// The service's file, and each folder made for it, is for SYSTEM and
// Administrators alone.
bool write_default_file(const std::filesystem::path& path, const Config& defaults, platform::NewFileAccess access) {
    const std::string context = "writing default config to " + platform::utf8_from_path(path);
    std::optional<platform::OsFile> file;
    try {
        if (path.has_parent_path()) {
            if (access == platform::NewFileAccess::AdministratorsOnly) {
                platform::create_directories_administrators_only(path.parent_path());
            } else {
                std::error_code ignored;
                std::filesystem::create_directories(path.parent_path(), ignored);
            }
        }
        file = platform::OsFile::create_new(path, access);
    } catch (...) {
        rethrow_with_reason(context);
    }
    if (!file) return false;
    const std::string text = render_config_toml(defaults);
    std::string err;
    file->write_all(text, err);
    const std::string closed = file->close();
    if (err.empty()) err = closed;
    if (!err.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);  // ours alone: created exclusively above
        fail(context, err);
    }
    return true;
}

// Why a path that exists cannot be read as the configuration file.
std::optional<std::string> unusable_file(const std::filesystem::path& path) {
    const auto metadata = platform::file_metadata(platform::utf8_from_path(path), true);
    if (metadata && metadata->kind == platform::FileKind::Directory)
        return "the path names a folder, not a file";
    return std::nullopt;
}

// Why a file's bytes are not configuration text: not UTF-8. The UTF-16
// that Windows editors write (Notepad's "Unicode", PowerShell 5.1's
// redirection) is told by its byte-order mark. (A UTF-8 byte-order mark is
// fine: the reader skips it.)
std::optional<std::string> unusable_text(std::string_view text) {
    const auto utf16 = [](std::string_view order, std::string_view mark) {
        return "the file is saved as UTF-16 (" + std::string(order) + ", starting with the byte-order mark " +
               std::string(mark) + "); save it as UTF-8 (Notepad: Save As with the encoding UTF-8; PowerShell: "
               "Set-Content -Encoding UTF8)";
    };
    if (text.starts_with("\xFF\xFE")) return utf16("little-endian", "FF FE");
    if (text.starts_with("\xFE\xFF")) return utf16("big-endian", "FE FF");
    if (!is_valid_utf8(text)) return "stream did not contain valid UTF-8";
    return std::nullopt;
}

std::string read_whole_file(const std::filesystem::path& path) {
    const std::string context = "reading config file " + platform::utf8_from_path(path);
    if (auto why = unusable_file(path)) fail(context, *why);
    std::string text = with_reason(context, [&] { return platform::read_file_bytes(path); });
    if (auto why = unusable_text(text)) fail(context, *why);
    return text;
}

Config read_existing_file(const std::filesystem::path& path) {
    const std::string text = read_whole_file(path);
    Config config = with_context("parsing config file " + platform::utf8_from_path(path),
                                 [&] { return parse_config_toml(text); });
    config.notification.email.normalize_to_addresses();
    return config;
}

// The file's configuration, or the defaults after writing the default file
// (then `wrote` is set).
Config read_or_write_default(const std::filesystem::path& path, bool& wrote, platform::NewFileAccess access) {
    wrote = false;
    if (!metadata_available(path)) {
        Config defaults;
        if (write_default_file(path, defaults, access)) {
            wrote = true;
            return defaults;
        }
    }
    return read_existing_file(path);
}

// The folder whose paths a configuration file's relative paths are read
// in: the file's own, made absolute against the working directory.
std::optional<std::filesystem::path> folder_of(const std::filesystem::path& config_path) {
    const std::string file = platform::utf8_from_path(platform::absolute_path(config_path));
    const std::optional<std::string> folder = parent_path_text(platform::kPathStyle, file);
    if (!folder || folder->empty()) return std::nullopt;
    return platform::path_from_utf8(*folder);
}

// Every path setting read in `folder`: the storage directories, the
// database and the export file (an empty database or export path keeps
// meaning the default one). Absolute paths stay as written.
void read_paths_in(Config& config, const std::optional<std::filesystem::path>& folder) {
    if (!folder) return;
    StorageConfig& storage = config.storage;
    storage.base_dir = platform::path_in_folder(*folder, storage.base_dir);
    for (std::optional<std::filesystem::path>* dir : {&storage.incidents_dir, &storage.reports_dir, &storage.logs_dir})
        if (*dir) **dir = platform::path_in_folder(*folder, **dir);
    for (std::string* text : {&config.security.database, &config.forward.ndjson.path})
        if (!text->empty())
            *text = platform::utf8_from_path(platform::path_in_folder(*folder, platform::path_from_utf8(*text)));
}

// The working directory, for the paths the environment gives.
std::optional<std::filesystem::path> working_directory() {
    const std::optional<std::string> cwd = platform::current_directory();
    if (!cwd) return std::nullopt;
    return platform::path_from_utf8(*cwd);
}

// What every loader does after reading the file (or writing the default
// one): the file's relative paths read in its folder, then the
// environment's overrides, whose relative paths are read in the working
// directory.
Config with_environment(Config config, const std::filesystem::path& config_path, const EnvLookup& env) {
    read_paths_in(config, folder_of(config_path));
    apply_env_overrides(config, env);
    read_paths_in(config, working_directory());
    config.notification.email.normalize_to_addresses();
    return config;
}

}  // namespace

std::optional<std::string> process_env(const char* name) { return platform::environment_variable(name); }

Config read_config_file(const std::filesystem::path& path) {
    bool wrote = false;
    return read_or_write_default(path, wrote, platform::NewFileAccess::OwnerOnly);
}

void apply_env_overrides(Config& config, const EnvLookup& env) {
    auto counted = [&](const char* name) -> std::optional<std::string> {
        auto value = env(name);
        if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
        return value;
    };
    auto& email = config.notification.email;
    auto& storage = config.storage;
    if (auto v = counted("TARNWICK_SMTP_PASSWORD")) email.smtp_password = *v;
    if (auto v = counted("TARNWICK_RESEND_API_KEY")) email.resend_api_key = *v;
    if (auto v = counted("TARNWICK_WEBHOOK_URL")) config.notification.webhook.url = *v;
    if (auto v = counted("TARNWICK_STORAGE_DIR")) storage.base_dir = platform::path_from_utf8(*v);
    if (auto v = counted("TARNWICK_INCIDENTS_DIR")) storage.incidents_dir = platform::path_from_utf8(*v);
    if (auto v = counted("TARNWICK_REPORTS_DIR")) storage.reports_dir = platform::path_from_utf8(*v);
    if (auto v = counted("TARNWICK_LOGS_DIR")) storage.logs_dir = platform::path_from_utf8(*v);
    if (auto v = counted("TARNWICK_DATABASE_PATH")) config.security.database = *v;
    if (auto v = counted("TARNWICK_EMAIL_ATTACH_REPORTS")) {
        email.attach_reports = !(ascii_iequals(*v, "false") || *v == "0");
    }
}

namespace {

LoadedConfig load_writing_default(const std::filesystem::path& path, const EnvLookup& env,
                                  platform::NewFileAccess access) {
    LoadedConfig loaded;
    loaded.config = with_environment(read_or_write_default(path, loaded.wrote_default_file, access), path, env);
    return loaded;
}

Config with_note(LoadedConfig loaded, const std::filesystem::path& path, std::ostream& notes) {
    if (loaded.wrote_default_file) {
        notes << "note: " << escape_for_display(platform::utf8_from_path(path)) << " not found; wrote the default configuration there\n";
        notes.flush();
    }
    return std::move(loaded.config);
}

}  // namespace

LoadedConfig load_agent_config(const std::filesystem::path& path, const EnvLookup& env) {
    return load_writing_default(path, env, platform::NewFileAccess::OwnerOnly);
}

Config load_config_with_env(const std::filesystem::path& path, const EnvLookup& env) {
    return load_agent_config(path, env).config;
}

Config load_service_config(const std::filesystem::path& path, std::ostream& notes, const EnvLookup& env) {
    return with_note(load_writing_default(path, env, platform::NewFileAccess::AdministratorsOnly), path, notes);
}

Config load_config_or_defaults(const std::filesystem::path& path, const EnvLookup& env) {
    return load_config_or_defaults(path, env, std::cerr);
}

Config load_config_or_defaults(const std::filesystem::path& path, const EnvLookup& env,
                               std::ostream& notes) {
    if (metadata_available(path)) return load_config_with_env(path, env);
    notes << "note: " << escape_for_display(platform::utf8_from_path(path)) << " not found; using defaults\n";
    notes.flush();
    return defaults_without_file(path);
}

Config defaults_without_file(const std::filesystem::path& path) {
    Config defaults;
    if (platform::kWindowsPaths) {
        // Where the default file written at `path` would keep the store
        // ("./data" beside it), so a command run before the agent or the
        // service has written the file looks where they will write.
        read_paths_in(defaults, folder_of(path));
    } else {
        // POSIX keeps the Windows data folder's text as it stands: it never
        // exists there.
        defaults.storage.base_dir = platform::path_from_utf8(platform::kProgramDataDir);
    }
    return defaults;
}

Config defaults_for_file(const std::filesystem::path& path, const EnvLookup& env) {
    return with_environment(Config{}, path, env);
}

}  // namespace tw
