// Incident reports hold recorded command lines and file names: their
// folders and files are owner-only, like the store, whatever the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "incident/monitoring_loop.hpp"
#include "incident/report_delivery.hpp"
#include "log_capture.hpp"
#include "platform/posix/file_mode.hpp"
#include "sample_report.hpp"
#include "test_support.hpp"
#include "util/clock.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The umask is set to 0 for each test and restored afterwards. Any owner-only mode the tests see
// must then come from the code under test, not from a restrictive default mask.
class OpenUmask : public ::testing::Test {
protected:
    void SetUp() override { old_ = ::umask(0); }
    void TearDown() override { ::umask(old_); }
    mode_t old_ = 0;
    TempDir dir_;
    LogCapture log_;
};

// Under umask 0, plain creation would leave these folders open to all, so 0700 shows the loop sets
// the mode itself. reports_dir sits outside base_dir, so its new parent "elsewhere" is checked as
// well.
TEST_F(OpenUmask, TheLoopCreatesTheReportFoldersOwnerOnly) {
    Config config;
    config.storage.base_dir = dir_.path() / "data";
    config.storage.reports_dir = dir_.path() / "elsewhere" / "reports";
    const Channel<Notification> queue = make_notification_queue();
    MonitoringEnvironment env;
    env.clock = std::make_shared<FakeClock>(at(10h, 0min, 0s));
    // The factory returns an empty pointer, so set_up runs without collectors and only the folder
    // modes are checked.
    env.make_collectors = [] { return std::unique_ptr<MetricCollectors>(); };
    env.describe_os = [] { return std::string("Debian"); };
    PerformanceMonitor monitor(config, queue.sender, SecurityLink{}, RunningFlag{}, env);
    monitor.set_up();
    for (const fs::path& p : {dir_.path() / "data", dir_.path() / "data" / "incidents", dir_.path() / "elsewhere",
                              dir_.path() / "elsewhere" / "reports"})
        EXPECT_EQ(file_mode(p), 0700u) << p;
}

// A 0644 file already holds the JSON path. Saving must leave both the JSON and HTML files at 0600
// instead of keeping the older mode.
TEST_F(OpenUmask, ReportFilesAreOwnerOnlyAlsoWhenTheyReplaceOthers) {
    const ReportDirectories dirs{dir_.path() / "incidents", dir_.path() / "reports"};
    fs::create_directories(dirs.incidents);
    fs::create_directories(dirs.reports);
    const IncidentReport report = full_report();
    write_file(dirs.json_path(report.incident_id), "an older report");
    fs::permissions(dirs.json_path(report.incident_id), fs::perms(0644), fs::perm_options::replace);
    save_incident_report(report, dirs);
    EXPECT_EQ(file_mode(dirs.json_path(report.incident_id)), 0600u);
    EXPECT_EQ(file_mode(dirs.html_path(report.incident_id)), 0600u);
}

}  // namespace
}  // namespace tw
