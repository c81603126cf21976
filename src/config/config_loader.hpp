// Loading the configuration at the start of a command.
//
// `load_config_with_env` (run, service-run) reads the file, or writes the
// default file when there is none, then applies the TARNWICK_* environment
// overrides; `load_service_config` (service install) does the same for the
// service's file and says on standard error when it wrote the file.
// `load_config_or_defaults` (every other command) loads an existing file the
// same way; without a file it prints a note on standard error and continues
// on the built-in defaults with the machine-wide data directory, writing
// nothing and reading no variable.
//
// A relative path in the file (the storage directories, the database, the
// export file, the default "./data" too) is read in the file's folder, so
// the agent, the service and every command find the same store whatever
// folder they start in; a relative path from the environment is read in
// the working directory. Loaded paths are absolute.
//
// Failures are tw::Error chains: "writing default config to {}",
// "reading config file {}" or "parsing config file {}" over their cause.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "config/config.hpp"

namespace tw {

// Looks up an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

// Reads the file at `path`. When the file system cannot give the path's
// metadata the file counts as missing: the parent directories are created,
// the default file is written (exclusive creation, mode 0600; a file that
// appeared meanwhile is read instead of being overwritten) and the
// defaults are returned.
Config read_config_file(const std::filesystem::path& path);

// The overrides, in order; a variable counts only when it is set, valid
// UTF-8 and not empty (a single blank counts):
// TARNWICK_SMTP_PASSWORD, TARNWICK_RESEND_API_KEY, TARNWICK_WEBHOOK_URL,
// TARNWICK_STORAGE_DIR, TARNWICK_INCIDENTS_DIR, TARNWICK_REPORTS_DIR,
// TARNWICK_LOGS_DIR, TARNWICK_DATABASE_PATH, and
// TARNWICK_EMAIL_ATTACH_REPORTS (false for "false" in any letter case or
// exactly "0", true for anything else).
void apply_env_overrides(Config& config, const EnvLookup& env);

// The configuration of the agent and the service: as `load_config_with_env`,
// and whether the default file was written.
struct LoadedConfig {
    Config config;
    bool wrote_default_file = false;
};
LoadedConfig load_agent_config(const std::filesystem::path& path, const EnvLookup& env = process_env);

Config load_config_with_env(const std::filesystem::path& path, const EnvLookup& env = process_env);

// `load_config_with_env` for the file `service install` registers; when it
// wrote the default file it says so on `notes`: "note: {path} not found;
// wrote the default configuration there". That file, and each folder made
// for it, grants SYSTEM and Administrators alone and is owned by
// Administrators (on Windows; POSIX as the agent's own), so only they can
// change what the LocalSystem service is told.
Config load_service_config(const std::filesystem::path& path, std::ostream& notes,
                           const EnvLookup& env = process_env);

Config load_config_or_defaults(const std::filesystem::path& path,
                               const EnvLookup& env = process_env);
// As above, with the note written to `notes` (for tests).
Config load_config_or_defaults(const std::filesystem::path& path, const EnvLookup& env,
                               std::ostream& notes);

// The built-in defaults a command uses when no file stands at `path`, no
// variable read: on Windows with the store where the default file written
// at `path` would keep it (the "data" folder beside it), on POSIX with the
// Windows data folder's text "C:\ProgramData\Tarnwick" as it stands.
Config defaults_without_file(const std::filesystem::path& path);

// What a file at `path` holding no settings would give: the built-in
// defaults with their paths read in the file's folder, then the
// environment overrides. (Where the service logs when its file cannot be
// read.)
Config defaults_for_file(const std::filesystem::path& path, const EnvLookup& env = process_env);

}  // namespace tw
