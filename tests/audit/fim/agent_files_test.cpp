// What the monitor leaves out of its roots: the agent's own files and
// everything in its folders, whichever way a root and those files overlap.
#include <gtest/gtest.h>

#include "audit/fim/agent_files.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "system_expectations.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

TEST(AgentFileFilter, LeavesOutTheAgentsFilesHoweverARootOverlapsThem) {
    TempDir dir;
    const std::string top = platform::utf8_from_path(dir.path());
    auto at = [&](std::string_view rel) { return platform::join_path(top, platform::to_native_separators(rel)); };
    for (const char* f : {"store/logs/today/tarnwick.log", "store/brennock.db", "site/index.html"})
        write_file(platform::path_from_utf8(at(f)), "x\n");
    AgentFiles files;
    files.files = {at("store/brennock.db")};
    files.folders = {at("store/logs")};

    struct Case {
        const char* root;
        const char* path;  // met under the root
        bool left_out;
    };
    const Case cases[] = {
        {"store", "store/brennock.db", true},
        {"store", "store/logs/today/tarnwick.log", true},
        {"store", "store/brennock.db.bak", false},
        {"store/logs/today", "store/logs/today/tarnwick.log", true},  // a root inside the agent's folder
        {"store/logs/today", "store/logs/today", true},
        {"store/brennock.db", "store/brennock.db", true},  // the store itself as a root
        {"site", "site/index.html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.path);
        const AgentFileFilter filter(files, {at(c.root)});
        EXPECT_EQ(filter.matches(at(c.path)), c.left_out);
        EXPECT_EQ(filter.left_out().empty(), std::string_view(c.root) == "site");
    }
}

// A root that is a link to a file leads to one of the agent's files when
// it is checked: also when it was pointed there after the start.
TEST(AgentFileFilter, RootLinkIsResolvedAsItLeadsNow) {
    TempDir dir;
    const std::string top = platform::utf8_from_path(dir.path());
    auto at = [&](std::string_view rel) { return platform::join_path(top, platform::to_native_separators(rel)); };
    for (const char* f : {"store/brennock.db", "site/app.conf"}) write_file(platform::path_from_utf8(at(f)), "x\n");
    AgentFiles files;
    files.files = {at("store/brennock.db")};
    const std::string link = at("site/current.conf");
    if (!try_create_symlink(platform::path_from_utf8(at("site/app.conf")), platform::path_from_utf8(link)))
        GTEST_SKIP() << "this system does not let the test make links";
    const AgentFileFilter filter(files, {link});
    EXPECT_FALSE(filter.matches(link));
    std::filesystem::remove(platform::path_from_utf8(link));
    ASSERT_TRUE(try_create_symlink(platform::path_from_utf8(at("store/brennock.db")), platform::path_from_utf8(link)));
    EXPECT_TRUE(filter.matches(link));
}

}  // namespace
}  // namespace tw
