// The Windows description comes from the registry's version values: the
// same values read another way (through reg.exe) give the same text.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/os_description.hpp"
#include "platform/tools/registry_tool.hpp"

namespace tw {
namespace {

constexpr const char* kCurrentVersion = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The data of `name` in reg.exe's answer ("    name    REG_SZ    data").
std::optional<std::string> reg_data(const std::string& name) {
    const std::optional<std::string> answer = platform::query_registry_value(kCurrentVersion, name);
    if (!answer) return std::nullopt;
    std::istringstream lines(*answer);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream parts(line);
        std::string found, type, data;
        if (parts >> found >> type && found == name) {
            parts >> data;
            return data;
        }
    }
    return std::nullopt;
}

TEST(OsDescriptionOnWindows, ReadsTheRegistrysBuildAndMajorVersion) {
    const std::optional<std::string> build = reg_data("CurrentBuildNumber");
    ASSERT_TRUE(build) << "reg.exe gave no build number";
    // Systems before Windows 10 have no major version value.
    std::optional<std::uint32_t> major;
    if (const std::optional<std::string> text = reg_data("CurrentMajorVersionNumber"))
        major = static_cast<std::uint32_t>(std::stoul(*text, nullptr, 16));
    EXPECT_EQ(platform::os_description(), platform::windows_os_description(*build, major));
    EXPECT_TRUE(platform::os_description().starts_with("Windows ")) << platform::os_description();
}

}  // namespace
}  // namespace tw
