#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audit/fim/watch_roots.hpp"
#include "audit/fim/watch_roots_fixture.hpp"

namespace tw {
namespace {

// The built-in watch paths are Windows folders: those that exist (the
// hosts folder always does) are watched.
TEST_F(WatchRootsTest, BuiltInPathsNameTheSystemsFolders) {
    const std::vector<std::string> roots = build_watch_roots(FimConfig{});
    EXPECT_THAT(roots, ::testing::Contains(std::string("C:\\Windows\\System32\\drivers\\etc")));
}

}  // namespace
}  // namespace tw
