// The canonical path of a file on Windows: the extended-length form the
// file system resolves an open handle to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/canonical_path.hpp"
#include "platform/windows/windows_file_fixture.hpp"

namespace tw::test {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

class WindowsCanonicalPathTest : public WindowsFiles {};

TEST_F(WindowsCanonicalPathTest, ResolvedToTheExtendedLengthForm) {
    const auto folder = plain("Program Data");
    std::filesystem::create_directory(folder);
    write_native(folder / "tarnwick.toml", "");
    const std::string expected = "\\\\?\\" + text(folder / "tarnwick.toml");
    for (const std::string& given : {text(folder / "tarnwick.toml"), text(folder) + "\\.\\..\\Program Data\\tarnwick.toml",
                                     text(folder) + "/tarnwick.toml"}) {
        SCOPED_TRACE(given);
        const std::string canonical = platform::canonical_file_path(given);
        EXPECT_THAT(canonical, StartsWith("\\\\?\\"));
        // The case of the names is the file system's own; compare without it.
        EXPECT_TRUE(CompareStringOrdinal(win::wide_from_utf8(canonical).c_str(), -1,
                                         win::wide_from_utf8(expected).c_str(), -1, TRUE) == CSTR_EQUAL)
            << canonical;
    }

    EXPECT_THAT(platform::canonical_file_path(text(folder)), EndsWith("Program Data"));

    const auto deep_file = deep("c\u00f6nfig.toml");
    write_native(deep_file, "");
    if (running_under_wine()) return;  // Wine resolves names of at most 260 characters
    EXPECT_THAT(platform::canonical_file_path(text(deep_file)), EndsWith(text(deep_file).substr(2)));
}

TEST_F(WindowsCanonicalPathTest, MissingFileIsAnErrorWithTheSystemsText) {
    EXPECT_THAT(failure_of([&] { platform::canonical_file_path(text(plain("missing.toml"))); }),
                EndsWith("(os error 2)"));
}

}  // namespace
}  // namespace tw::test
