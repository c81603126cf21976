// File scans of what only POSIX shows: a directory the agent may reach but
// not list, and paths longer than the system takes in one call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audit/fim/file_scan.hpp"
#include "audit/fim/fim_fixture.hpp"
#include "audit/fim/watch_roots.hpp"
#include "log_capture.hpp"
#include "platform/posix/deep_tree.hpp"
#include "platform/posix/permissions_enforced.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

TEST_F(FileScanTest, UnreadableDirectoryKeepsItsRowsAndIsLoggedOnce) {
    PermissionsEnforced enforced;
    if (!enforced.active()) GTEST_SKIP() << "cannot give up listing every directory";
    write("closed/a.txt", "a\n");
    write("closed/b.txt", "b\n");
    ASSERT_TRUE(scan(DetectedBy::StartupScan, true));
    fs::permissions(path("closed"), fs::perms::owner_exec);  // can reach, cannot list
    LogCapture log;
    ASSERT_TRUE(scan());
    fs::permissions(path("closed"), fs::perms::owner_all);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(log.count("WARN file integrity scan could not read some entries"), 1u);
}

// Files whose path is longer than the system's limit on one path are
// recorded under their full path, and their edits (with diffs), links and
// deletions are found like any other.
TEST_F(FileScanTest, FilesBeyondThePathLimitAreScannedLikeAnyOther) {
    DeepTree tree(root_);
    tree.write("app.conf", "port = 1\n");
    tree.symlink("current", "app.conf");
    ASSERT_GT(tree.path("app.conf").size(), 4095u);
    LogCapture log;
    ASSERT_TRUE(scan(DetectedBy::StartupScan, true));
    EXPECT_THAT(rows(), ::testing::ElementsAre(tree.path("app.conf"), tree.path("current")));
    EXPECT_EQ(blob(fim_read_record(store_.conn, tree.path("current")).value().blob_sha.value()), "-> app.conf\n");

    tree.write("app.conf", "port = 2\n");
    tree.write("new.conf", "fresh\n");
    ASSERT_TRUE(scan());
    std::vector<Event> events = sent();
    ASSERT_EQ(events.size(), 2u);
    const Event& modified = events[0].action == "file.modified" ? events[0] : events[1];
    const Event& created = events[0].action == "file.modified" ? events[1] : events[0];
    EXPECT_EQ(modified.target, tree.path("app.conf"));
    EXPECT_EQ(modified.details["lines_added"], 1);
    EXPECT_EQ(modified.details["lines_removed"], 1);
    EXPECT_THAT(modified.details["diff"].get<std::string>(), ::testing::HasSubstr("-port = 1\n+port = 2\n"));
    EXPECT_EQ(created.action, "file.created");
    EXPECT_EQ(created.target, tree.path("new.conf"));

    tree.remove("app.conf");
    ASSERT_TRUE(scan());
    EXPECT_THAT(changes(), ::testing::ElementsAre(Change{"file.deleted", tree.path("app.conf")}));
    EXPECT_THAT(rows(), ::testing::ElementsAre(tree.path("current"), tree.path("new.conf")));
    EXPECT_EQ(log.count("WARN"), 0u);
}

// A watched path configured beyond the limit is a root like any other.
TEST_F(FileScanTest, RootsBeyondThePathLimitExist) {
    DeepTree tree(root_);
    tree.write("app.conf", "x\n");
    FimConfig settings;
    settings.paths = {tree.dir(), tree.path("app.conf"), tree.path("missing")};
    EXPECT_THAT(expand_watch_paths(settings.paths), ::testing::ElementsAre(tree.dir(), tree.path("app.conf")));
}

}  // namespace
}  // namespace tw
