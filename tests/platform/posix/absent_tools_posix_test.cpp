// A tool that is not there at all: only POSIX can show it (the test
// prefix of Wine has its own net.exe, which always succeeds).
#include <gtest/gtest.h>

#include "fake_tools.hpp"
#include "platform/tools/elevation.hpp"

namespace tw {
namespace {

TEST(Elevation, NoNetToolMeansNotElevated) {
    FakeTools tools;  // an empty directory in front; none on this host either
    EXPECT_FALSE(platform::is_elevated());
}

}  // namespace
}  // namespace tw
