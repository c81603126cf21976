/*
 * Decides which configuration file the program reads. `choose_config_path` takes, in this order,
 * the path given on the command line, the environment variable, the first existing entry of the
 * list that `config_candidates` builds, and that list's fallback. All process state arrives
 * through `ConfigPathFacts`, so the choice depends only on those facts;
 * `process_config_path_facts` fills them from the running process. `config_file_use` says whether
 * the service or an ordinary command will read the file, which changes the Windows fallback.
 */
#include "cli/config_path.hpp"

#include "platform/absolute_path.hpp"
#include "platform/environment.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/process_facts.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

constexpr std::string_view kConfigFileName = "tarnwick.toml";
constexpr std::string_view kProgramDataConfig = platform::kProgramDataConfigFile;
constexpr std::string_view kProgramFilesConfig = platform::kProgramFilesConfigFile;
constexpr std::string_view kRelativeConfig = "config/tarnwick.toml";
constexpr std::string_view kRelativeFile = "tarnwick.toml";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// No command means `run`, which counts as an ordinary command; only `service-run` and `service
// install` count as the service.
ConfigFileUse config_file_use(const std::optional<cli::CliCommand>& command) {
    if (!command) return ConfigFileUse::Command;
    if (std::holds_alternative<cli::ServiceRun>(*command)) return ConfigFileUse::Service;
    const auto* service = std::get_if<cli::Service>(&*command);
    return service && service->action == cli::ServiceAction::Install ? ConfigFileUse::Service
                                                                     : ConfigFileUse::Command;
}

ConfigCandidates config_candidates(const ConfigPathFacts& facts, ConfigFileUse use) {
    std::optional<std::string> exe_dir;
    if (facts.exe_path) exe_dir = parent_path_text(facts.style, *facts.exe_path);
    std::optional<std::string> exe_parent;
    if (exe_dir) exe_parent = parent_path_text(facts.style, *exe_dir);

    auto exists = [&](const std::optional<std::string>& dir) {
        return dir && facts.exists && facts.exists(join_path_text(facts.style, *dir, kConfigFileName));
    };
    // For example, an executable in "C:\Program Files\X\bin" counts as installed by its folder
    // name alone. An executable elsewhere counts only when tarnwick.toml lies beside it or in the
    // folder above. Without a known executable path, nothing counts as installed.
    bool installed = exe_dir && (exists(exe_dir) || exists(exe_parent) ||
                                 contains(ascii_lower(*exe_dir), "program files"));

    bool cwd_is_system = false;
    if (facts.cwd) {
        std::string cwd = ascii_lower(*facts.cwd);
        // The checks use backslashes on the lowercased text, so POSIX paths never match.
        // "c:\windows" matches by its ending ("\windows" is 8 characters), and
        // "c:\windows\system32\drivers" matches by containment.
        cwd_is_system = contains(cwd, "\\windows\\system32") || contains(cwd, "\\windows\\syswow64") ||
                        (cwd.size() >= 8 && cwd.ends_with("\\windows"));
    }

    ConfigCandidates out;
    auto add_beside = [&](const std::optional<std::string>& dir) {
        if (dir) out.candidates.push_back(join_path_text(facts.style, *dir, kConfigFileName));
    };
    auto add_relative = [&] {
        // A working directory in a system folder contributes no relative entries, so no file there
        // is ever picked up.
        if (cwd_is_system) return;
        out.candidates.emplace_back(kRelativeConfig);
        out.candidates.emplace_back(kRelativeFile);
    };
    // An installed program looks beside itself (folder above first) before the machine-wide files
    // and the working directory. Any other program looks in the working directory first and falls
    // back to config/tarnwick.toml there.
    if (installed) {
        add_beside(exe_parent);
        add_beside(exe_dir);
        out.candidates.emplace_back(kProgramDataConfig);
        out.candidates.emplace_back(kProgramFilesConfig);
        add_relative();
        out.fallback = kProgramFilesConfig;
    } else {
        add_relative();
        add_beside(exe_dir);
        add_beside(exe_parent);
        out.candidates.emplace_back(kProgramDataConfig);
        out.candidates.emplace_back(kProgramFilesConfig);
        out.fallback = kRelativeConfig;
    }
    // POSIX has no machine-wide place of its own: the Windows texts never
    // exist there, so its fallback stays as the layout gives it.
    if (facts.style == PathStyle::Windows && (use == ConfigFileUse::Service || cwd_is_system))
        out.fallback = kProgramDataConfig;
    return out;
}

ConfigChoice choose_config_path(const std::optional<std::filesystem::path>& explicit_path,
                                const ConfigPathFacts& facts, ConfigFileUse use) {
    if (explicit_path) return {*explicit_path, ConfigOrigin::Option};
    if (facts.env_config) return {platform::path_from_utf8(*facts.env_config), ConfigOrigin::Environment};
    ConfigCandidates list = config_candidates(facts, use);
    // Candidates are tried in list order. Without an `exists` function, none counts as existing
    // and the fallback is used.
    for (const std::string& candidate : list.candidates) {
        if (facts.exists && facts.exists(candidate))
            return {platform::path_from_utf8(candidate), ConfigOrigin::Candidate};
    }
    // The fallback is returned whether or not it exists.
    return {platform::path_from_utf8(list.fallback), ConfigOrigin::Fallback};
}

std::filesystem::path resolve_config_path(const std::optional<std::filesystem::path>& explicit_path,
                                          const ConfigPathFacts& facts, ConfigFileUse use) {
    return choose_config_path(explicit_path, facts, use).path;
}

ConfigPathFacts process_config_path_facts() {
    ConfigPathFacts facts;
    facts.style = platform::kPathStyle;
    facts.env_config = platform::environment_variable(std::string(kConfigEnvVar));
    facts.exe_path = platform::current_executable_path();
    facts.cwd = platform::current_directory();
    facts.exists = platform::path_exists;
    return facts;
}

}  // namespace tw
