// The file-integrity monitor over a watched path that is a junction, the
// link to a folder that Windows itself uses most (C:\inetpub leading to
// D:\inetpub).
#include <gtest/gtest.h>

#include <filesystem>

#include "audit/fim/linked_root_fixture.hpp"
#include "platform/windows/windows_file_fixture.hpp"

namespace tw {
namespace {

TEST_F(LinkedRootTest, RootThatIsAJunctionIsWatchedThroughIt) {
    const auto junction = [](const std::filesystem::path& target, const std::filesystem::path& link) {
        return test::make_junction(link, target);
    };
    if (!make_linked_root(junction)) GTEST_SKIP() << "this system does not support junctions";
    expect_watched_through_the_link();
}

}  // namespace
}  // namespace tw
