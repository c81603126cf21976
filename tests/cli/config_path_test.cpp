/*
 * Tests how the configuration path is chosen: an explicit option first, then the environment
 * value, then the first candidate that exists, then a fallback. The candidate list and the
 * fallback depend on where the executable and the working directory lie. Process facts come in as
 * a ConfigPathFacts value, so most tests describe a Windows machine whose exists check looks paths
 * up in a fixed set instead of on disk. Only the last test uses the real process facts, on a
 * temporary tree. Further tests cover how commands map to a ConfigFileUse and the text helpers
 * that split and join paths.
 */
#include "cli/config_path.hpp"

#include <gtest/gtest.h>

#include <set>

#include "test_support.hpp"

namespace tw {
namespace {

// Builds Windows-style facts in which exists is true only for strings found exactly in the set.
// "config/tarnwick.toml" and a backslashed spelling are therefore different paths. env_config is
// not set here; tests that need it assign it afterwards.
ConfigPathFacts windows_facts(std::optional<std::string> exe, std::optional<std::string> cwd,
                              std::set<std::string> existing = {}) {
    ConfigPathFacts facts;
    facts.style = PathStyle::Windows;
    facts.exe_path = std::move(exe);
    facts.cwd = std::move(cwd);
    // The set is moved into the lambda's capture, so the returned facts own it and it outlives
    // this call.
    facts.exists = [existing = std::move(existing)](const std::string& p) { return existing.count(p) > 0; };
    return facts;
}

// Resolves with no explicit option and the default use, and returns the text so tests compare
// plain strings.
std::string resolved(const ConfigPathFacts& facts) { return resolve_config_path(std::nullopt, facts).string(); }

TEST(ConfigPath, ExplicitPathThenEnvironment) {
    ConfigPathFacts facts = windows_facts("C:\\Tools\\tarnwick.exe", "C:\\work", {"config/tarnwick.toml"});
    facts.env_config = "D:\\env.toml";
    // The option wins even though the environment is set and a candidate exists; with the option
    // gone, the environment value wins over that candidate.
    EXPECT_EQ(resolve_config_path(std::filesystem::path("given.toml"), facts), "given.toml");
    EXPECT_EQ(resolved(facts), "D:\\env.toml");

    // Set but empty counts as set: the empty path, no candidate consulted.
    facts.env_config = "";
    EXPECT_EQ(resolved(facts), "");
}

// Where the choice came from decides what the service may take.
TEST(ConfigPath, EachChoiceSaysWhereItCameFrom) {
    struct Case {
        std::optional<std::filesystem::path> option;
        std::optional<std::string> env;
        std::set<std::string> existing;
        std::string path;
        ConfigOrigin origin;
    };
    // One row per origin, in priority order. The second row shows that an empty environment value
    // still reports Environment, with the empty path.
    const Case cases[] = {
        {"given.toml", "D:\\env.toml", {"config/tarnwick.toml"}, "given.toml", ConfigOrigin::Option},
        {std::nullopt, "", {"config/tarnwick.toml"}, "", ConfigOrigin::Environment},
        {std::nullopt, std::nullopt, {"config/tarnwick.toml"}, "config/tarnwick.toml", ConfigOrigin::Candidate},
        {std::nullopt, std::nullopt, {}, "config/tarnwick.toml", ConfigOrigin::Fallback},
    };
    for (const Case& c : cases) {
        ConfigPathFacts facts = windows_facts("C:\\Tools\\tarnwick.exe", "C:\\Users\\a", c.existing);
        facts.env_config = c.env;
        const ConfigChoice choice = choose_config_path(c.option, facts);
        EXPECT_EQ(choice.path.string(), c.path) << c.path;
        EXPECT_EQ(choice.origin, c.origin) << c.path;
    }
}

TEST(ConfigPath, Layouts) {
    struct Case {
        const char* name;
        std::optional<std::string> exe;
        std::optional<std::string> cwd;
        std::set<std::string> existing;
        std::string expected;
    };
    // The cwd rows show that the system-folder test ignores case ("C:\\WINDOWS",
    // "c:\\windows\\SysWOW64") and takes in subfolders ("System32\\inetsrv"). "C:\\Windowsx" is
    // not a system folder and keeps its relative candidates.
    const std::vector<Case> cases = {
        {"program files anywhere in the directory: installed fallback", "D:\\Apps\\Program Files\\x\\tarnwick.exe",
         "C:\\Users\\a", {}, "C:\\Program Files\\Tarnwick\\tarnwick.toml"},
        {"file in the parent of a build directory", "C:\\src\\tw\\build\\tarnwick.exe", "C:\\src\\tw",
         {"C:\\src\\tw\\tarnwick.toml"}, "C:\\src\\tw\\tarnwick.toml"},
        {"installed: parent before the executable's directory", "C:\\Program Files\\Tarnwick\\tarnwick.exe",
         "C:\\Users\\a", {"C:\\Program Files\\Tarnwick\\tarnwick.toml", "C:\\Program Files\\tarnwick.toml"},
         "C:\\Program Files\\tarnwick.toml"},
        {"development: config/ before the fixed locations", "C:\\src\\tw\\tarnwick.exe", "C:\\src",
         {"config/tarnwick.toml", "tarnwick.toml", "C:\\ProgramData\\Tarnwick\\tarnwick.toml"},
         "config/tarnwick.toml"},
        // A file beside the executable makes the layout an installed one, so
        // it wins over the relative files.
        {"file beside the executable", "C:\\src\\tw\\tarnwick.exe", "C:\\src",
         {"config/tarnwick.toml", "C:\\src\\tw\\tarnwick.toml"}, "C:\\src\\tw\\tarnwick.toml"},
        {"development: nothing exists", "C:\\src\\tw\\tarnwick.exe", "C:\\src", {}, "config/tarnwick.toml"},
        {"system32 working directory skips relative files", "C:\\Program Files\\Tarnwick\\tarnwick.exe",
         "C:\\Windows\\System32", {"config/tarnwick.toml", "tarnwick.toml"},
         "C:\\ProgramData\\Tarnwick\\tarnwick.toml"},
        {"upper-case windows directory", "C:\\src\\tw\\tarnwick.exe", "C:\\WINDOWS",
         {"config/tarnwick.toml", "tarnwick.toml", "C:\\ProgramData\\Tarnwick\\tarnwick.toml"},
         "C:\\ProgramData\\Tarnwick\\tarnwick.toml"},
        {"below system32 counts as system", "C:\\src\\tw\\tarnwick.exe", "C:\\Windows\\System32\\inetsrv",
         {"tarnwick.toml"}, "C:\\ProgramData\\Tarnwick\\tarnwick.toml"},
        {"syswow64", "C:\\src\\tw\\tarnwick.exe", "c:\\windows\\SysWOW64", {"tarnwick.toml"},
         "C:\\ProgramData\\Tarnwick\\tarnwick.toml"},
        {"ordinary directory keeps relative files", "C:\\src\\tw\\tarnwick.exe", "C:\\Windowsx",
         {"tarnwick.toml"}, "tarnwick.toml"},
        {"unknown executable and directory", std::nullopt, std::nullopt, {"tarnwick.toml"}, "tarnwick.toml"},
        {"executable at a drive root", "C:\\tarnwick.exe", "C:\\", {"C:\\tarnwick.toml"}, "C:\\tarnwick.toml"},
    };
    // The case name is printed on failure, since the expected path alone does not identify the
    // row.
    for (const auto& c : cases) {
        EXPECT_EQ(resolved(windows_facts(c.exe, c.cwd, c.existing)), c.expected) << c.name;
    }
}

// With no file anywhere the service, and every command started in a system
// folder, takes the machine-wide file: a relative fallback would put the
// service's configuration and store in the folder the installing prompt
// was in (a user's profile, or System32\config beside the registry).
// An existing candidate is still chosen first; POSIX keeps its fallback.
TEST(ConfigPath, FallbackForTheServiceAndSystemFolders) {
    // The machine-wide file under ProgramData, which the service falls back to on Windows when
    // nothing exists.
    constexpr const char* kMachineWide = "C:\\ProgramData\\Tarnwick\\tarnwick.toml";
    struct Case {
        const char* name;
        std::string exe;
        std::string cwd;
        std::set<std::string> existing;
        std::string for_command;
        std::string for_service;
    };
    // The command and service answers differ only when no file exists. If the cwd is not a system
    // folder, the command falls back to the relative file or the installed file, while the service
    // always takes kMachineWide.
    const Case cases[] = {
        {"program outside Program Files, system folder", "C:\\Tools\\tarnwick.exe", "C:\\Windows\\System32", {},
         kMachineWide, kMachineWide},
        {"program outside Program Files, user folder", "C:\\Tools\\tarnwick.exe", "C:\\Users\\alice", {},
         "config/tarnwick.toml", kMachineWide},
        {"installed program, user folder", "C:\\Program Files\\Tarnwick\\tarnwick.exe", "C:\\Users\\alice", {},
         "C:\\Program Files\\Tarnwick\\tarnwick.toml", kMachineWide},
        {"installed program, system folder", "C:\\Program Files\\Tarnwick\\tarnwick.exe", "C:\\WINDOWS", {},
         kMachineWide, kMachineWide},
        {"an existing file is still chosen", "C:\\Tools\\tarnwick.exe", "C:\\Users\\alice",
         {"config/tarnwick.toml"}, "config/tarnwick.toml", "config/tarnwick.toml"},
        {"the service's file from any folder", "C:\\Tools\\tarnwick.exe", "C:\\Users\\alice", {kMachineWide},
         kMachineWide, kMachineWide},
        {"unknown working folder", "C:\\Tools\\tarnwick.exe", "", {}, "config/tarnwick.toml", kMachineWide},
    };
    for (const Case& c : cases) {
        // An empty cwd in the table stands for an unknown working directory and becomes nullopt,
        // as in the last row.
        ConfigPathFacts facts = windows_facts(c.exe, c.cwd.empty() ? std::nullopt : std::optional(c.cwd), c.existing);
        EXPECT_EQ(resolve_config_path(std::nullopt, facts, ConfigFileUse::Command).string(), c.for_command) << c.name;
        EXPECT_EQ(resolve_config_path(std::nullopt, facts, ConfigFileUse::Service).string(), c.for_service) << c.name;
    }

    // On POSIX nothing exists and the use is Service, yet the relative fallback is kept; the
    // machine-wide fallback applies to Windows only.
    ConfigPathFacts posix;
    posix.style = PathStyle::Posix;
    posix.exe_path = "/opt/tw/tarnwick";
    posix.cwd = "/home/alice";
    posix.exists = [](const std::string&) { return false; };
    EXPECT_EQ(resolve_config_path(std::nullopt, posix, ConfigFileUse::Service).string(), "config/tarnwick.toml");
}

TEST(ConfigPath, OnlyTheServiceCommandsChooseTheServiceFile) {
    // Only service install and service-run choose the service file. Uninstall and no command at
    // all choose the command file.
    const std::pair<std::optional<cli::CliCommand>, ConfigFileUse> cases[] = {
        {std::nullopt, ConfigFileUse::Command},
        {cli::Run{}, ConfigFileUse::Command},
        {cli::Doctor{}, ConfigFileUse::Command},
        {cli::Service{cli::ServiceAction::Install}, ConfigFileUse::Service},
        {cli::Service{cli::ServiceAction::Uninstall}, ConfigFileUse::Command},
        {cli::ServiceRun{}, ConfigFileUse::Service},
    };
    for (const auto& [command, use] : cases)
        EXPECT_EQ(config_file_use(command), use) << (command ? command->index() : 99);
}

// For an installed executable the parent of its directory comes first, then its own directory,
// then the fixed locations, and the relative files come last. "C:\\Program
// Files\\Tarnwick\\tarnwick.toml" appears twice, as the executable's directory and as a fixed
// location, and the duplicate is not removed.
TEST(ConfigPath, InstalledCandidateOrderKeepsTheDuplicate) {
    ConfigCandidates list =
        config_candidates(windows_facts("C:\\Program Files\\Tarnwick\\tarnwick.exe", "C:\\Users\\a"));
    EXPECT_EQ(list.candidates, (std::vector<std::string>{
                                   "C:\\Program Files\\tarnwick.toml",
                                   "C:\\Program Files\\Tarnwick\\tarnwick.toml",
                                   "C:\\ProgramData\\Tarnwick\\tarnwick.toml",
                                   "C:\\Program Files\\Tarnwick\\tarnwick.toml",
                                   "config/tarnwick.toml",
                                   "tarnwick.toml",
                               }));
    // An installed layout falls back to the file beside the executable, not to a relative path.
    EXPECT_EQ(list.fallback, "C:\\Program Files\\Tarnwick\\tarnwick.toml");
}

TEST(ConfigPath, DevelopmentCandidateOrder) {
    // With no cwd and the executable at a drive root, the relative files lead, followed by the
    // file beside the executable and then the two fixed locations.
    ConfigCandidates list = config_candidates(windows_facts("C:\\tarnwick.exe", std::nullopt));
    // The executable's directory is the drive root, which has no parent.
    EXPECT_EQ(list.candidates, (std::vector<std::string>{
                                   "config/tarnwick.toml",
                                   "tarnwick.toml",
                                   "C:\\tarnwick.toml",
                                   "C:\\ProgramData\\Tarnwick\\tarnwick.toml",
                                   "C:\\Program Files\\Tarnwick\\tarnwick.toml",
                               }));
    EXPECT_EQ(list.fallback, "config/tarnwick.toml");
}

TEST(ConfigPath, PathTextHelpers) {
    struct Case {
        PathStyle style;
        const char* path;
        std::optional<std::string> parent;
    };
    // parent_path_text gives nullopt for a root or the empty text and "" for a bare name. It
    // ignores a trailing separator ("C:/a/b/" gives "C:/a") and keeps the trailing backslash of a
    // UNC share root. A POSIX path treats a backslash as an ordinary character, so "a\\b" has
    // parent "".
    const Case cases[] = {
        {PathStyle::Windows, "C:\\Program Files\\Tarnwick", "C:\\Program Files"},
        {PathStyle::Windows, "C:\\Program Files", "C:\\"},
        {PathStyle::Windows, "C:\\", std::nullopt},
        {PathStyle::Windows, "C:", std::nullopt},
        {PathStyle::Windows, "C:/a/b/", "C:/a"},
        {PathStyle::Windows, "\\\\server\\share\\dir", "\\\\server\\share\\"},
        {PathStyle::Windows, "tarnwick.exe", ""},
        {PathStyle::Windows, "", std::nullopt},
        {PathStyle::Posix, "/usr/bin/tarnwick", "/usr/bin"},
        {PathStyle::Posix, "/tarnwick", "/"},
        {PathStyle::Posix, "/", std::nullopt},
        {PathStyle::Posix, "a\\b", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(parent_path_text(c.style, c.path), c.parent) << c.path;

    // A separator is added only when the base does not already end in one. The drive-relative "C:"
    // joins without one ("C:x"), and an empty base yields the name alone.
    EXPECT_EQ(join_path_text(PathStyle::Windows, "C:\\", "x"), "C:\\x");
    EXPECT_EQ(join_path_text(PathStyle::Windows, "C:\\a", "x"), "C:\\a\\x");
    EXPECT_EQ(join_path_text(PathStyle::Windows, "C:", "x"), "C:x");
    EXPECT_EQ(join_path_text(PathStyle::Windows, "", "x"), "x");
    EXPECT_EQ(join_path_text(PathStyle::Posix, "/", "x"), "/x");
    EXPECT_EQ(join_path_text(PathStyle::Posix, "/a", "x"), "/a/x");
}

// The real tree holds dir/build/tarnwick and dir/tarnwick.toml, so the candidate in the parent of
// the executable's directory is found. This is checked with the process's own exists check on
// disk.
TEST(ConfigPath, PosixFactsOnARealTree) {
    TempDir dir;
    auto build = dir.path() / "build";
    write_file(build / "tarnwick", "");
    write_file(dir.path() / "tarnwick.toml", "");
    // The process's style and exists check are kept, while exe_path and cwd are overwritten. The
    // environment value is cleared so that a variable set for the test run cannot win over the
    // candidates.
    ConfigPathFacts facts = process_config_path_facts();
    facts.env_config.reset();
    facts.exe_path = (build / "tarnwick").string();
    // A cwd of "/" keeps the relative candidates from matching files in whatever directory the
    // tests run in.
    facts.cwd = "/";
    EXPECT_EQ(resolve_config_path(std::nullopt, facts), dir.path() / "tarnwick.toml");
}

}  // namespace
}  // namespace tw
