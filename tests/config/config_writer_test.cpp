/*
 * Checks render_config_toml against a stored file of defaults, and that parse_config_toml reads
 * every rendered configuration back as an equal Config, including escapes, extreme numbers, empty
 * strings and empty lists.
 */
#include "config/config_writer.hpp"

#include <gtest/gtest.h>

#include "config/config_reader.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

const std::filesystem::path kGolden =
    std::filesystem::path(TARNWICK_TEST_FIXTURES) / "config" / "default_tarnwick.toml";

TEST(ConfigWriter, DefaultsMatchTheGoldenFileByteForByte) {
    Config defaults;
    // The name is set to fixed text so the rendered output can be compared byte for byte with the
    // stored file.
    defaults.server.name = "HOST";
    EXPECT_EQ(render_config_toml(defaults), read_file(kGolden));
}

TEST(ConfigWriter, WrittenDefaultsReadBackAsTheDefaults) {
    const Config defaults;
    // The name keeps its default here: whatever it is, rendering and parsing it back must
    // reproduce it.
    EXPECT_EQ(parse_config_toml(render_config_toml(defaults)), defaults);
}

TEST(ConfigWriter, EveryKindOfValueSurvivesARoundTrip) {
    Config config;
    // The quotes and newline force escaping in a basic string.
    config.server.name = "web \"01\"\n";
    // A backslash with no single quote is written as a literal single-quoted string, as the check
    // on base_dir below shows.
    config.storage.base_dir = "D:\\data";
    config.storage.incidents_dir = "";
    config.storage.logs_dir = "C:\\it's\\logs";  // backslash and quote: a basic string
    config.thresholds.cpu_warning = 95.5F;
    config.thresholds.disk_critical = 0.1F;
    config.monitoring.top_process_count = 9223372036854775807ULL;  // the largest TOML integer
    config.notification.email.to_addresses = {"a@x"};
    config.notification.email.smtp_port = 465;
    config.security.process.ignore_names = {"a.exe", "b\tc"};
    config.security.fim.exclude.clear();
    CustomRule rule;
    rule.id = "r1";
    rule.command = "*del *";
    rule.notify = false;
    // A default CustomRule with no id is still written and read back unchanged.
    config.security.rules.custom = {rule, CustomRule{}};
    SuppressRule suppress;
    suppress.reason = "noisy";
    config.security.rules.suppress = {suppress};

    const std::string text = render_config_toml(config);
    EXPECT_EQ(parse_config_toml(text), config) << text;
    EXPECT_NE(text.find("base_dir = 'D:\\data'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("to_addresses = [\"a@x\"]\n"), std::string::npos) << text;
    // A cleared list is written as an empty array rather than left out.
    EXPECT_NE(text.find("exclude = []\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tw
