#include "platform/os_description.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "util/text.hpp"

namespace tw {
namespace {

TEST(OsDescription, WindowsBuildDecidesTheMajorVersionFrom22000On) {
    struct Case {
        const char* build;
        std::optional<std::uint32_t> registry_major;
        const char* expected;
    };
    const Case cases[] = {
        {"22000", 10, "Windows 11 (22000)"},
        {"20348", 10, "Windows 10 (20348)"},
        {"+22631", std::nullopt, "Windows 11 (+22631)"},
        {"22000a", 10, "Windows 10 (22000a)"},        // not a number: the registry's major
        {" 22000", 10, "Windows 10 ( 22000)"},        // no blanks allowed
        {"4294967296", 6, "Windows 6 (4294967296)"},  // beyond 32 bits
        {"", std::nullopt, "Windows 0 ()"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::windows_os_description(c.build, c.registry_major), c.expected)
            << c.build;
}

TEST(OsDescription, OsReleaseAssignments) {
    auto values = platform::parse_os_release(
        "# comment\n"
        "NAME=\"Debian GNU/Linux\"\r\n"
        "VERSION_ID='12'\n"
        "ID=debian\n"
        "PRETTY_NAME=\"say \\\"hi\\\" \\\\ \\$x\"\n"
        "BROKEN=\"unterminated\n"
        "TRAILING=\"x\" y\n"
        "bad key=1\n"
        "=novalue\n"
        "EMPTY=\n");
    EXPECT_EQ(values["NAME"], "Debian GNU/Linux");
    EXPECT_EQ(values["VERSION_ID"], "12");
    EXPECT_EQ(values["ID"], "debian");
    EXPECT_EQ(values["PRETTY_NAME"], "say \"hi\" \\ $x");
    EXPECT_EQ(values["EMPTY"], "");
    EXPECT_EQ(values.count("BROKEN"), 0u);
    EXPECT_EQ(values.count("TRAILING"), 0u);
    EXPECT_EQ(values.count("bad key"), 0u);
}

TEST(OsDescription, PosixTextFromOsReleaseAndKernel) {
    struct Case {
        const char* etc;      // nullptr: no /etc/os-release
        const char* usr_lib;  // nullptr: no /usr/lib/os-release
        const char* expected;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "NAME=Other\n",
         "Debian GNU/Linux 12 (6.1.0-9-amd64)"},
        {"NAME=Ubuntu\nVERSION_ID=\"22.04\"\n", nullptr, "Ubuntu 22 (6.1.0-9-amd64)"},
        {nullptr, "NAME=Alpine\nVERSION_ID=3.19.1\n", "Alpine 3 (6.1.0-9-amd64)"},
        {"NAME=Arch\n", nullptr, "Arch 0 (6.1.0-9-amd64)"},            // rolling: no version
        {"VERSION_ID=rolling\n", nullptr, "Linux 0 (6.1.0-9-amd64)"},  // no name: the default
        {nullptr, nullptr, "Linux 0 (6.1.0-9-amd64)"},
        {"NAME=\"bad \xff name\"\n", nullptr, "bad \xef\xbf\xbd name 0 (6.1.0-9-amd64)"},
    };
    for (const Case& c : cases) {
        TempDir root;
        if (c.etc) write_file(root.path() / "etc/os-release", c.etc);
        if (c.usr_lib) write_file(root.path() / "usr/lib/os-release", c.usr_lib);
        EXPECT_EQ(platform::posix_os_description(root.path(), "6.1.0-9-amd64"), c.expected);
    }
}

TEST(OsDescription, ThisHostHasTheForm) {
    const std::string text = platform::os_description();
    EXPECT_TRUE(is_valid_utf8(text));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), ')');
    EXPECT_NE(text.find(" ("), std::string::npos);
}

}  // namespace
}  // namespace tw
