#include "cli/agent_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "config/config_loader.hpp"
#include "platform/service/fake_service_control.hpp"
#include "test_support.hpp"
#include "util/log.hpp"

namespace tw {
namespace {

using testing::HasSubstr;

// A service whose configuration cannot be read still reaches the manager:
// it starts logging to tarnwick.log in the default logs folder (beside the
// file when that cannot be written), says why, and stops at once with the
// configuration error as its exit code, never reported Running.
TEST(ServiceRun, UnreadableConfigurationIsLoggedAndStopsTheService) {
    TempDir dir;
    const auto config = dir.path() / "tarnwick.toml";
    write_file(config, "[thresholds]\ncpu_critical = 90.0.5\n");
    std::exception_ptr error;
    try {
        (void)load_agent_config(config, [](const char*) { return std::nullopt; });
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);

    std::vector<std::vector<std::filesystem::path>> asked;
    std::vector<std::string> lines;
    const platform::ServiceBody body =
        configuration_error_body(config, error, [&](const std::vector<std::filesystem::path>& files) {
            asked.push_back(files);
            log::install_for_tests(log::Filter::at_level(log::Level::Info),
                                   [&lines](const std::string& line) { lines.push_back(line); });
            return std::optional(files.front());
        });
    FakeServiceControl scm;
    platform::service_main(scm, body);
    log::uninstall_for_tests();

    EXPECT_EQ(scm.reports(), std::vector{platform::stopped_status_report(platform::kErrorBadConfiguration)});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::vector<std::filesystem::path>{dir.path() / "data" / "logs" / "tarnwick.log",
                                                            dir.path() / "tarnwick.log"}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr(" ERROR configuration cannot be read; the service stops config=" + config.string() +
                                    " error=parsing config file " + config.string() +
                                    ": TOML parse error at line 2, column "));
    EXPECT_THAT(lines[0], HasSubstr("cpu_critical = 90.0.5"));
}

}  // namespace
}  // namespace tw
