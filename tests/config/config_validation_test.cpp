/*
 * Checks that validate_config returns its warnings in order: first an unrecognised alert severity,
 * then custom rules without an id. Defaults give no warning. Recipient normalisation splits, trims
 * and drops empty entries, keeps duplicates, and changes nothing on a second run.
 */
#include "config/config_validation.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Every id-less rule produces this same text, so one constant is compared against each such
// warning.
const std::string kNoId = "a [[security.rules.custom]] entry has no id and will be ignored";

TEST(ConfigValidation, SeverityWarningNamesTheConfiguredText) {
    Config config;
    config.notification.min_alert_severity = "urgent";
    EXPECT_EQ(validate_config(config),
              std::vector<std::string>{"notification.min_alert_severity 'urgent' is not one of "
                                       "info/low/medium/high/critical; using 'high'"});
    // Upper case, abbreviations, digits and surrounding spaces are all read as a severity, so none
    // of these warns.
    for (const char* readable : {"CRIT", "3", " 2 ", "MED", "high"}) {
        config.notification.min_alert_severity = readable;
        EXPECT_TRUE(validate_config(config).empty()) << readable;
    }
}

TEST(ConfigValidation, OneWarningPerCustomRuleWithoutIdAfterTheSeverityWarning) {
    Config config;
    // An empty severity is not accepted, and its warning comes before any rule warning.
    config.notification.min_alert_severity = "";
    CustomRule no_id;
    CustomRule blank_id;
    blank_id.id = " ";
    CustomRule named;
    named.id = "x";  // no pattern: unused, but no warning
    // These four rules give exactly two id warnings after the severity one; the named rule without
    // a pattern adds none.
    config.security.rules.custom = {no_id, blank_id, named, no_id};
    const auto warnings = validate_config(config);
    ASSERT_EQ(warnings.size(), 3U);
    EXPECT_TRUE(warnings[0].starts_with("notification.min_alert_severity '' "));
    EXPECT_EQ(warnings[1], kNoId);
    EXPECT_EQ(warnings[2], kNoId);
}

TEST(ConfigValidation, DefaultsGiveNoWarning) {
    EXPECT_TRUE(validate_config(Config{}).empty());
}

TEST(RecipientNormalisation, SplitsTrimsDropsEmptiesAndIsIdempotent) {
    EmailNotificationConfig email;
    // Comma-joined entries are split and trimmed, including the multi-byte space characters at
    // either end. Blank and empty pieces are dropped, while a repeated address and one without '@'
    // are kept as they are.
    email.to_addresses = {"a@x, b@y",
                          " ",
                          "c@z,,",
                          "\xC2\xA0"
                          "d@w\xE3\x80\x80",
                          "a@x",
                          "no-at-sign"};
    email.normalize_to_addresses();
    const std::vector<std::string> expected = {"a@x", "b@y", "c@z", "d@w", "a@x", "no-at-sign"};
    EXPECT_EQ(email.to_addresses, expected);
    // A second run must leave the already normalised list unchanged.
    email.normalize_to_addresses();
    EXPECT_EQ(email.to_addresses, expected);
}

}  // namespace
}  // namespace tw
