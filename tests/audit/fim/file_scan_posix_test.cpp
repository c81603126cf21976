// File scans of what only POSIX shows: a directory the agent may reach but
// not list.
#include <gtest/gtest.h>

#include "audit/fim/file_scan.hpp"
#include "audit/fim/fim_fixture.hpp"
#include "log_capture.hpp"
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

}  // namespace
}  // namespace tw
