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

struct ConfigCandidates {
    std::vector<std::string> candidates;  // tried in order
    std::string fallback;                 // used when none exists
};

ConfigCandidates config_candidates(const ConfigPathFacts& facts);

// The configuration path to use: the explicit one unchanged, else the
// environment value unchanged, else the first existing candidate, else the
// fallback. Never fails; the result need not exist.
std::filesystem::path resolve_config_path(const std::optional<std::filesystem::path>& explicit_path,
                                          const ConfigPathFacts& facts);

}  // namespace tw
