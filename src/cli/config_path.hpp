// Choosing the configuration file when none is given on the command line.
//
// The choice is a pure function over facts about the process (the
// environment value, the executable's path, the working directory and an
// existence test), so it can be checked with Windows paths as well as the
// paths of this platform.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "util/path_style.hpp"

namespace tw {

struct ConfigPathFacts {
    PathStyle style = PathStyle::Posix;
    std::optional<std::string> env_config;  // BRENNOCK_CONFIG, when set (even empty)
    std::optional<std::string> exe_path;    // the running executable, when known
    std::optional<std::string> cwd;         // the working directory, when known
    std::function<bool(const std::string&)> exists;
};

// The facts of the running process.
ConfigPathFacts process_config_path_facts();

inline constexpr std::string_view kConfigEnvVar = "BRENNOCK_CONFIG";

// What the chosen file is for. The service (`service install` and
// `service-run`) runs as LocalSystem: with no file anywhere it takes the
// machine-wide file on Windows, never one in the working folder, which may
// be a user's profile or a system folder.
enum class ConfigFileUse { Command, Service };

// Service for `service install` and `service-run`, Command for every other
// command (and for none, which means `run`).
ConfigFileUse config_file_use(const std::optional<cli::CliCommand>& command);

struct ConfigCandidates {
    std::vector<std::string> candidates;  // tried in order
    std::string fallback;                 // used when none exists
};

// The candidates in order, and the fallback. With Windows paths the
// fallback is "C:\ProgramData\Tarnwick\tarnwick.toml" for the service
// and whenever the working folder is a system folder (the relative
// candidates are left out there, so a relative fallback would put the file
// in the system folder); otherwise "C:\Program Files\Tarnwick\tarnwick.toml"
// for an installed layout and "config/tarnwick.toml" for a development one.
ConfigCandidates config_candidates(const ConfigPathFacts& facts, ConfigFileUse use = ConfigFileUse::Command);

// Where the chosen path came from: `--config`, BRENNOCK_CONFIG, the first
// existing candidate, or the fallback when none exists.
enum class ConfigOrigin { Option, Environment, Candidate, Fallback };

struct ConfigChoice {
    std::filesystem::path path;
    ConfigOrigin origin = ConfigOrigin::Option;
};

// The configuration path to use: the explicit one unchanged, else the
// environment value unchanged, else the first existing candidate, else the
// fallback. Never fails; the result need not exist.
ConfigChoice choose_config_path(const std::optional<std::filesystem::path>& explicit_path,
                                const ConfigPathFacts& facts, ConfigFileUse use = ConfigFileUse::Command);

// The path of `choose_config_path`.
std::filesystem::path resolve_config_path(const std::optional<std::filesystem::path>& explicit_path,
                                          const ConfigPathFacts& facts,
                                          ConfigFileUse use = ConfigFileUse::Command);

}  // namespace tw
