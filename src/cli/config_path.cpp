#include "cli/config_path.hpp"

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

bool is_separator(PathStyle style, char c) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

bool is_drive_prefix(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Length of a Windows path prefix: a drive ("C:") or a share ("\\server\share").
std::size_t prefix_length(PathStyle style, std::string_view p) {
    if (style != PathStyle::Windows) return 0;
    if (is_drive_prefix(p)) return 2;
    if (p.size() > 2 && is_separator(style, p[0]) && is_separator(style, p[1])) {
        std::size_t pos = 2;
        for (int part = 0; part < 2 && pos <= p.size(); ++part) {
            while (pos < p.size() && !is_separator(style, p[pos])) ++pos;
            if (part == 0 && pos < p.size()) ++pos;
        }
        return pos;
    }
    return 0;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::optional<std::string> parent_path_text(PathStyle style, std::string_view path) {
    std::size_t body = prefix_length(style, path);
    if (body < path.size() && is_separator(style, path[body])) ++body;  // the root
    std::size_t end = path.size();
    while (end > body && is_separator(style, path[end - 1])) --end;
    if (end <= body) return std::nullopt;  // a root, a bare prefix or nothing
    std::size_t cut = end;
    while (cut > body && !is_separator(style, path[cut - 1])) --cut;
    if (cut == body) return std::string(path.substr(0, body));
    std::size_t parent_end = cut;
    while (parent_end > body && is_separator(style, path[parent_end - 1])) --parent_end;
    return std::string(path.substr(0, parent_end));
}

std::string join_path_text(PathStyle style, std::string_view dir, std::string_view name) {
    std::string out(dir);
    bool bare_drive = style == PathStyle::Windows && dir.size() == 2 && is_drive_prefix(dir);
    if (!dir.empty() && !is_separator(style, dir.back()) && !bare_drive)
        out += style == PathStyle::Windows ? '\\' : '/';
    out += name;
    return out;
}

ConfigCandidates config_candidates(const ConfigPathFacts& facts) {
    std::optional<std::string> exe_dir;
    if (facts.exe_path) exe_dir = parent_path_text(facts.style, *facts.exe_path);
    std::optional<std::string> exe_parent;
    if (exe_dir) exe_parent = parent_path_text(facts.style, *exe_dir);

    auto exists = [&](const std::optional<std::string>& dir) {
        return dir && facts.exists && facts.exists(join_path_text(facts.style, *dir, kConfigFileName));
    };
    bool installed = exe_dir && (exists(exe_dir) || exists(exe_parent) ||
                                 contains(ascii_lower(*exe_dir), "program files"));

    bool cwd_is_system = false;
    if (facts.cwd) {
        std::string cwd = ascii_lower(*facts.cwd);
        cwd_is_system = contains(cwd, "\\windows\\system32") || contains(cwd, "\\windows\\syswow64") ||
                        (cwd.size() >= 8 && cwd.ends_with("\\windows"));
    }

    ConfigCandidates out;
    auto add_beside = [&](const std::optional<std::string>& dir) {
        if (dir) out.candidates.push_back(join_path_text(facts.style, *dir, kConfigFileName));
    };
    auto add_relative = [&] {
        if (cwd_is_system) return;
        out.candidates.emplace_back(kRelativeConfig);
        out.candidates.emplace_back(kRelativeFile);
    };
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
    return out;
}

std::filesystem::path resolve_config_path(const std::optional<std::filesystem::path>& explicit_path,
                                          const ConfigPathFacts& facts) {
    if (explicit_path) return *explicit_path;
    if (facts.env_config) return platform::path_from_utf8(*facts.env_config);
    ConfigCandidates list = config_candidates(facts);
    for (const std::string& candidate : list.candidates) {
        if (facts.exists && facts.exists(candidate)) return platform::path_from_utf8(candidate);
    }
    return platform::path_from_utf8(list.fallback);
}

ConfigPathFacts process_config_path_facts() {
    ConfigPathFacts facts;
    facts.style = platform::kWindowsPaths ? PathStyle::Windows : PathStyle::Posix;
    facts.env_config = platform::environment_variable(std::string(kConfigEnvVar));
    facts.exe_path = platform::current_executable_path();
    facts.cwd = platform::current_directory();
    facts.exists = platform::path_exists;
    return facts;
}

}  // namespace tw
