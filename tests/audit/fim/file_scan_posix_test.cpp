// File scans of what only POSIX shows: a directory the agent may reach but
// not list, paths longer than the system takes in one call, and roots that
// are links to FIFOs, devices or to themselves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// A root that is a link is checked through it by the rules of what it
// leads to: a FIFO or a device is never opened (the scan would block on a
// FIFO) and is recorded by size and time; a loop of links gives nothing to
// record and ends the way that follows it.
TEST_F(FileScanTest, RootLinksToWhatIsNoRegularFileNeverBlock) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string target;
        bool recorded;
    };
    const Case cases[] = {
        {"FIFO", path("pipe"), true},
        {"device", "/dev/null", true},
        {"loop of links", path("loop-b"), false},
    };
    fs::create_symlink(path("loop-a"), path("loop-b"));
    std::vector<std::string> roots;
    for (const Case& c : cases) {
        roots.push_back(path(std::string("to-") + c.what));
        fs::create_symlink(c.target, roots.back());
    }
    fs::rename(roots.back(), path("loop-a"));  // loop-a -> loop-b -> loop-a
    roots.back() = path("loop-a");
    FimContext linked(settings_, store_.conn, builtin_redaction_rules(false), roots);
    ASSERT_TRUE(fim_scan(linked, DetectedBy::StartupScan, true, channel_.sender));
    ASSERT_TRUE(fim_scan(linked, DetectedBy::PeriodicScan, false, channel_.sender));
    EXPECT_TRUE(sent().empty());
    for (std::size_t i = 0; i < roots.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const auto record = fim_read_record(store_.conn, roots[i]);
        EXPECT_EQ(record.has_value(), cases[i].recorded);
        if (record) EXPECT_FALSE(record->sha256);
        EXPECT_LE(link_way(roots[i]).size(), 40u);
    }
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
