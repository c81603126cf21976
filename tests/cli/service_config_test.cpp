// Which configuration file the LocalSystem service is installed with: a
// file only found among the usual places that other accounts could change
// (the console trial's file in an administrator's profile) gives way to
// the machine-wide file, with a note; a file named on purpose, and the
// machine-wide file itself, stay for `install_service` to refuse.
#include "cli/service_config.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tw {
namespace {

constexpr const char* kMachineWide = "C:\\ProgramData\\Tarnwick\\tarnwick.toml";
constexpr const char* kProfileFile = "C:\\Users\\admin\\config\\tarnwick.toml";

TEST(ServiceConfig, ACandidateOthersCouldChangeGivesWayToTheMachineWideFile) {
    // The files others could change, and the judge's answer for them.
    const std::set<std::string> changeable{kProfileFile, "C:\\Tools\\tarnwick.toml", kMachineWide,
                                           "C:\\PROGRAMDATA\\TARNWICK\\TARNWICK.TOML", "D:\\named.toml"};
    struct Case {
        const char* what;
        ConfigChoice chosen;
        PathStyle style;
        std::string taken;
        std::optional<std::string> note;
        std::vector<std::string> judged;
    };
    const std::string not_taken = std::string("note: ") + kProfileFile +
                                  " was not taken for the service: " + kProfileFile +
                                  " lets HOST\\admin change it; the service uses " + kMachineWide + "\n";
    const Case cases[] = {
        {"the console trial's file found in the prompt's folder", {kProfileFile, ConfigOrigin::Candidate},
         PathStyle::Windows, kMachineWide, not_taken, {kProfileFile}},
        {"a file beside the program that others could change", {"C:\\Tools\\tarnwick.toml", ConfigOrigin::Candidate},
         PathStyle::Windows, kMachineWide,
         "note: C:\\Tools\\tarnwick.toml was not taken for the service: C:\\Tools\\tarnwick.toml lets HOST\\admin "
         "change it; the service uses C:\\ProgramData\\Tarnwick\\tarnwick.toml\n",
         {"C:\\Tools\\tarnwick.toml"}},
        {"a candidate only administrators may change", {"C:\\Program Files\\Tarnwick\\tarnwick.toml",
                                                        ConfigOrigin::Candidate},
         PathStyle::Windows, "C:\\Program Files\\Tarnwick\\tarnwick.toml", std::nullopt,
         {"C:\\Program Files\\Tarnwick\\tarnwick.toml"}},
        // Nothing to give way to: `install_service` judges and refuses it.
        {"the machine-wide file found among the candidates", {kMachineWide, ConfigOrigin::Candidate},
         PathStyle::Windows, kMachineWide, std::nullopt, {}},
        {"the machine-wide file in other letter case", {"C:\\PROGRAMDATA\\TARNWICK\\TARNWICK.TOML",
                                                        ConfigOrigin::Candidate},
         PathStyle::Windows, "C:\\PROGRAMDATA\\TARNWICK\\TARNWICK.TOML", std::nullopt, {}},
        {"a file named with --config", {"D:\\named.toml", ConfigOrigin::Option}, PathStyle::Windows,
         "D:\\named.toml", std::nullopt, {}},
        {"a file named by the environment", {kProfileFile, ConfigOrigin::Environment}, PathStyle::Windows,
         kProfileFile, std::nullopt, {}},
        // A command's fallback (`startup enable` from a user's folder).
        {"no file anywhere", {"C:\\Users\\admin\\config\\tarnwick.toml", ConfigOrigin::Fallback},
         PathStyle::Windows, kMachineWide, std::nullopt, {}},
        {"POSIX keeps a candidate", {"/home/a/config/tarnwick.toml", ConfigOrigin::Candidate}, PathStyle::Posix,
         "/home/a/config/tarnwick.toml", std::nullopt, {}},
        {"POSIX keeps its fallback", {"/home/a/config/tarnwick.toml", ConfigOrigin::Fallback}, PathStyle::Posix,
         "/home/a/config/tarnwick.toml", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> judged;
        const FileChangeJudge judge = [&](const std::filesystem::path& file) -> std::optional<std::string> {
            judged.push_back(file.string());
            if (!changeable.count(file.string())) return std::nullopt;
            return file.string() + " lets HOST\\admin change it";
        };
        const ServiceConfigFile taken = service_config_file(c.chosen, c.style, judge);
        EXPECT_EQ(taken.path.string(), c.taken) << c.what;
        EXPECT_EQ(taken.note, c.note) << c.what;
        EXPECT_EQ(judged, c.judged) << c.what;
    }
}

}  // namespace
}  // namespace tw
