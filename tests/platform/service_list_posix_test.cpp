// The service list on a POSIX system, which has no Windows services: empty,
// and no PowerShell is started, not even one found on the search path.
#include <gtest/gtest.h>

#include "fake_tools.hpp"
#include "log_capture.hpp"
#include "platform/service_list.hpp"

namespace tw {
namespace {

TEST(ServiceList, NothingIsStartedOnThisSystem) {
    LogCapture log;
    TempDir dir;
    FakeTools tools;
    const auto runs = dir.path() / "powershell.runs";
    tools.add(platform::kPowershellProgram, {.out = "[{\"Name\":\"Spooler\",\"Status\":\"Running\"}]", .record = runs});
    for (int cycle = 0; cycle < 3; ++cycle) EXPECT_TRUE(platform::list_windows_services().empty());
    EXPECT_TRUE(read_recorded_runs(runs).empty());
    EXPECT_EQ(log.count("DEBUG powershell Get-Service unavailable; service collector returning empty list"), 3u);
}

}  // namespace
}  // namespace tw
