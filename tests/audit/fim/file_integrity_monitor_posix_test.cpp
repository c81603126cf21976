// The file-integrity monitor with the system's own watcher on a tree
// deeper than the system's limit on one path, which the test builds
// through POSIX folder descriptors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audit/fim/monitor_fixture.hpp"
#include "log_capture.hpp"
#include "platform/posix/deep_tree.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Beyond the system's limit on one path, with the system's own watcher:
// the deep folders are watched, and an edit, a new folder with a file and
// a deletion down there are checked as they happen, under their full path
// and with the edit's diff.
TEST_F(MonitorTest, ChangesBeyondThePathLimitAreCheckedInRealTime) {
    DeepTree tree(root_);
    tree.write("app.conf", "port = 1\n");
    system_watcher_ = true;
    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline recorded"));
    EXPECT_TRUE(fim_read_record(store_.conn, tree.path("app.conf")));

    struct Step {
        std::function<void()> change;
        std::string action, target, diff;
    };
    const std::vector<Step> steps = {
        {[&] { tree.write("app.conf", "port = 2\n"); }, "file.modified", tree.path("app.conf"),
         "-port = 1\n+port = 2\n"},
        {[&] {
             tree.make_dir("later");
             tree.write("later/x.conf", "x\n");
         },
         "file.created", tree.path("later/x.conf"), "+x\n"},
        {[&] { tree.remove("app.conf"); }, "file.deleted", tree.path("app.conf"), ""},
    };
    for (const Step& step : steps) {
        step.change();
        auto e = next_event();
        ASSERT_TRUE(e) << step.action;
        EXPECT_EQ(e->action, step.action);
        EXPECT_EQ(e->target, step.target);
        EXPECT_EQ(e->details["detected_by"], "realtime");
        EXPECT_THAT(e->details.value("diff", ""), HasSubstr(step.diff));
    }
    EXPECT_FALSE(next_event(1s));
    EXPECT_EQ(log.count("WARN"), 0u);
}

}  // namespace
}  // namespace tw
