/*
 * Exercises parse_config_toml, which turns TOML text into a Config: which keys and shapes it
 * accepts, the exact error messages it produces, and the checks it makes before the TOML library
 * sees the text. Successful reads are checked as an edit applied to a default Config, so every
 * field the edit leaves alone must keep its default. Errors are read through error_text, which
 * returns the caught Error's what() or the sentinel "(no error)", and through last_line, which
 * isolates the reason that follows the position, gutter, excerpt and caret lines. Later tests
 * cover secret masking, escaping of terminal controls, depth limits, and characters refused before
 * the library could misjudge them.
 */
#include "config/config_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

#include "platform/host.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

// The message of a reading error (its last line).
std::string error_text(const std::string& toml) {
    // A clean parse falls through to the sentinel, which tests compare against to assert success.
    try {
        parse_config_toml(toml);
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

std::string last_line(const std::string& text) {
    // rfind returns npos when there is no newline, and npos + 1 wraps to 0, so a one-line text
    // comes back whole.
    return text.substr(text.rfind('\n') + 1);
}

TEST(ConfigReader, EmptyDocumentGivesTheDefaults) {
    const Config config = parse_config_toml("");
    // An empty document reads as a default Config, and the checks after this one pin some of those
    // defaults.
    EXPECT_EQ(config, Config{});
    EXPECT_EQ(config.server.name, platform::physical_dns_hostname());
    EXPECT_EQ(config.storage.base_dir, "./data");
    // These counts pin the sizes of the default lists, so changing those defaults means changing
    // these numbers.
    EXPECT_EQ(config.security.fim.exclude.size(), 40U);
    EXPECT_EQ(config.security.fim.content_exclude.size(), 17U);
    EXPECT_EQ(config.security.fim.paths.size(), 5U);
}

TEST(ConfigReader, ByteOrderMarkIsSkipped) {
    // The byte-order mark in front is skipped, and the table after it is still read.
    EXPECT_EQ(parse_config_toml("\xEF\xBB\xBF[server]\nname = \"web01\"\n").server.name, "web01");
}

// name becomes the generated test's name, so it must be unique and made of letters, digits or
// underscores.
struct ReadCase {
    const char* name;
    const char* toml;
    std::function<void(Config&)> expected_change;  // applied to the defaults
};

class ConfigReadCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ConfigReadCases, ReadsAsExpected) {
    Config expected;
    // The whole Config is compared, so any field the edit does not touch must come out at its
    // default.
    GetParam().expected_change(expected);
    EXPECT_EQ(parse_config_toml(GetParam().toml), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigReadCases,
    ::testing::Values(
        ReadCase{"ServerOnlyEnvironment", "[server]\nenvironment = \"staging\"\n",
                 [](Config& c) { c.server.environment = "staging"; }},
        ReadCase{"ServerPositionalOneText", "server = [\"web01\"]\n",
                 [](Config& c) { c.server.name = "web01"; }},
        ReadCase{"ServerPositionalExtraIgnored", "server = [\"web01\", \"lab\", 5]\n",
                 [](Config& c) {
                     // Position decides the field: first name, then environment. The third element
                     // is ignored even though it is an integer.
                     c.server.name = "web01";
                     c.server.environment = "lab";
                 }},
        ReadCase{"CapitalisedTableIgnored", "[Server]\nname = \"x\"\n", [](Config&) {}},
        ReadCase{"UnknownKeysIgnored",
                 "base-dir = 5\n[storage]\nbase-dir = \"x\"\n[monitoring]\nnormal_interval = 1\n",
                 [](Config&) {}},
        ReadCase{"InlineStorageOnlyLogsDir", "storage = { logs_dir = 'D:\\logs' }\n",
                 [](Config& c) { c.storage.logs_dir = "D:\\logs"; }},
        ReadCase{"EmptyIncidentsDirIsSet", "[storage]\nincidents_dir = \"\"\n",
                 [](Config& c) { c.storage.incidents_dir = ""; }},
        ReadCase{"OnlyTopProcessCount", "[monitoring]\ntop_process_count = 20\n",
                 [](Config& c) { c.monitoring.top_process_count = 20; }},
        ReadCase{"IntegerThresholdIsFloat", "[thresholds]\ncpu_critical = 95\ncpu_warning = 95.5\n",
                 [](Config& c) {
                     // The integer 95 is accepted for a float threshold and widened to 95.0.
                     c.thresholds.cpu_critical = 95.0F;
                     c.thresholds.cpu_warning = 95.5F;
                 }},
        ReadCase{"EmailOnlyEnabledAndRecipients",
                 "[notification.email]\nenabled = true\nto_addresses = [\"a@x\", \"b@y, c@z\"]\n",
                 [](Config& c) {
                     c.notification.email.enabled = true;
                     c.notification.email.to_addresses = {"a@x",
                                                          "b@y, c@z"};  // normalised by the loader
                 }},
        ReadCase{"NotificationInlineSubTables",
                 "[notification]\nmin_alert_severity = \"3\"\nwebhook = { enabled = true, format = "
                 "\"slack\" }\n",
                 [](Config& c) {
                     // The severity is read as the string "3"; the bare integer 3 is refused among
                     // the error cases.
                     c.notification.min_alert_severity = "3";
                     c.notification.webhook.enabled = true;
                     c.notification.webhook.format = "slack";
                 }},
        ReadCase{"SmtpPortLimits", "[notification.email]\nsmtp_port = 65535\n",
                 [](Config& c) { c.notification.email.smtp_port = 65535; }},
        ReadCase{"AuthOnlyEnabled", "[security.auth]\nenabled = false\n",
                 [](Config& c) { c.security.auth.enabled = false; }},
        ReadCase{"SecurityOnlyRetentionKeepsSubRecords", "[security]\nretention_days = 0\n",
                 [](Config& c) { c.security.retention_days = 0; }},
        ReadCase{"PositionalSecurityAuth", "[security]\nauth = [false, \"wineventlog\"]\n",
                 [](Config& c) {
                     // Nested records take positional arrays as well: auth's enabled first, then
                     // source.
                     c.security.auth.enabled = false;
                     c.security.auth.source = "wineventlog";
                 }},
        ReadCase{"FimOnePathKeepsOtherLists", "[security.fim]\npaths = ['C:\\srv']\n",
                 [](Config& c) { c.security.fim.paths = {"C:\\srv"}; }},
        ReadCase{"FimEmptyExcludeReplacesDefaults",
                 "[security.fim]\nexclude = []\nrescan_interval_seconds = 10\n",
                 [](Config& c) {
                     // An empty exclude list replaces the defaults instead of adding to them, and
                     // the other FIM lists keep theirs.
                     c.security.fim.exclude.clear();
                     c.security.fim.rescan_interval_seconds = 10;
                 }},
        ReadCase{"RulesOnlyLogTampering",
                 "[security.rules]\nlog_tampering = false\nbruteforce_threshold = 0\n",
                 [](Config& c) {
                     // Zero is accepted for bruteforce_threshold; the reader enforces no lower
                     // bound on it.
                     c.security.rules.log_tampering = false;
                     c.security.rules.bruteforce_threshold = 0;
                 }},
        ReadCase{"CustomRulesArrayOfTables",
                 "[[security.rules.custom]]\nid = \"a\"\naction = \"process.*\"\n"
                 "[[security.rules.custom]]\ndescription = \"no id\"\nseverity = \"CRIT\"\nnotify "
                 "= false\n",
                 [](Config& c) {
                     // The second rule has no id, so it keeps CustomRule's defaults for every
                     // field it omits, and the two rules stay in file order.
                     CustomRule first;
                     first.id = "a";
                     first.action = "process.*";
                     CustomRule second;
                     second.description = "no id";
                     second.severity = "CRIT";
                     second.notify = false;
                     c.security.rules.custom = {first, second};
                 }},
        ReadCase{"CustomAndSuppressInlineAndPositional",
                 "[security.rules]\ncustom = [[\"p\", \"desc\", \"high\", \"x\"]]\nsuppress = [{ "
                 "reason = \"noisy\" }]\n",
                 [](Config& c) {
                     // A rule given as a positional array fills id, description, severity and
                     // action in that order, while suppress takes inline tables.
                     CustomRule rule;
                     rule.id = "p";
                     rule.description = "desc";
                     rule.severity = "high";
                     rule.action = "x";
                     c.security.rules.custom = {rule};
                     SuppressRule suppress;
                     suppress.reason = "noisy";
                     c.security.rules.suppress = {suppress};
                 }},
        ReadCase{"ForwardSubTables",
                 "[forward.ndjson]\nenabled = true\nmax_file_mb = 0\nkeep_files = 4294967295\n"
                 "[forward.syslog]\nenabled = true\nmin_severity = \"warning\"\n",
                 [](Config& c) {
                     c.forward.ndjson.enabled = true;
                     c.forward.ndjson.max_file_mb = 0;
                     // 4294967295 is the largest value a u32 holds; one more is refused among the
                     // error cases.
                     c.forward.ndjson.keep_files = 4294967295U;
                     c.forward.syslog.enabled = true;
                     c.forward.syslog.min_severity = "warning";
                 }},
        ReadCase{"LargestIntegerForU64", "[incident]\npre_incident_seconds = 9223372036854775807\n",
                 [](Config& c) { c.incident.pre_incident_seconds = 9223372036854775807ULL; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A document that must fail, together with the exact last line of its error.
struct ErrorCase {
    const char* name;
    const char* toml;
    const char* message;
};

class ConfigErrorCases : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ConfigErrorCases, StopsWithTheExactMessage) {
    // Only the reason is compared exactly. The header is checked by its prefix, because the line
    // and column differ from case to case.
    const std::string text = error_text(GetParam().toml);
    EXPECT_EQ(last_line(text), GetParam().message) << text;
    EXPECT_TRUE(text.starts_with("TOML parse error at line ")) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigErrorCases,
    ::testing::Values(
        ErrorCase{"ServerAsText", "server = \"x\"\n",
                  "invalid type: string \"x\", expected struct ServerConfig"},
        ErrorCase{"ThresholdsAsText", "thresholds = \"hot\"\n",
                  "invalid type: string \"hot\", expected struct ThresholdsConfig"},
        ErrorCase{"AuthAsInteger", "[security]\nauth = 5\n",
                  "invalid type: integer `5`, expected struct AuthSourceConfig"},
        ErrorCase{"WebhookAsBoolean", "[notification]\nwebhook = true\n",
                  "invalid type: boolean `true`, expected struct WebhookNotificationConfig"},
        ErrorCase{"BaseDirAsInteger", "[storage]\nbase_dir = 5\n",
                  "invalid type: integer `5`, expected path string"},
        ErrorCase{"BaseDirAsTable", "[storage.base_dir]\nx = 1\n",
                  "invalid type: map, expected path string"},
        ErrorCase{"LogsDirAsArray", "[storage]\nlogs_dir = [1]\n",
                  "invalid type: sequence, expected path string"},
        ErrorCase{"NegativeU64", "[monitoring]\nnormal_interval_seconds = -5\n",
                  "invalid value: integer `-5`, expected u64"},
        ErrorCase{"FloatForU64", "[monitoring]\nnormal_interval_seconds = 2.5\n",
                  "invalid type: floating point `2.5`, expected u64"},
        ErrorCase{"WholeFloatForU64", "[security]\nhold_seconds = 1.0\n",
                  "invalid type: floating point `1.0`, expected u64"},
        ErrorCase{"NegativeCount", "[monitoring]\ntop_process_count = -1\n",
                  "invalid value: integer `-1`, expected usize"},
        ErrorCase{"NegativeMaxFiles", "[security.fim]\nmax_files = -3\n",
                  "invalid value: integer `-3`, expected usize"},
        ErrorCase{"PortTooLarge", "[notification.email]\nsmtp_port = 65536\n",
                  "invalid value: integer `65536`, expected u16"},
        ErrorCase{"SeverityAsInteger", "[notification]\nmin_alert_severity = 3\n",
                  "invalid type: integer `3`, expected a string"},
        ErrorCase{"RecipientsAsText", "[notification.email]\nto_addresses = \"a@x\"\n",
                  "invalid type: string \"a@x\", expected a sequence"},
        ErrorCase{"SwitchAsText", "[security]\nenabled = \"yes\"\n",
                  "invalid type: string \"yes\", expected a boolean"},
        ErrorCase{"KeepFilesNegative", "[forward.ndjson]\nkeep_files = -1\n",
                  "invalid value: integer `-1`, expected u32"},
        ErrorCase{"KeepFilesTooLarge", "[forward.ndjson]\nkeep_files = 4294967296\n",
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{"MaxFileMbFloat", "[forward.ndjson]\nmax_file_mb = 1.5\n",
                  "invalid type: floating point `1.5`, expected u64"},
        ErrorCase{"RetentionTooLarge", "[security]\nretention_days = 4294967296\n",
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{"ThresholdTooLarge", "[security.rules]\nbruteforce_threshold = 4294967296\n",
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{"NegativeCooldown", "[security.rules]\nalert_cooldown_seconds = -1\n",
                  "invalid value: integer `-1`, expected u64"},
        ErrorCase{"ThresholdAsText", "[thresholds]\ncpu_warning = \"80\"\n",
                  "invalid type: string \"80\", expected f32"},
        ErrorCase{"CustomNotAList", "[security.rules]\ncustom = 5\n",
                  "invalid type: integer `5`, expected a sequence"},
        ErrorCase{"CustomElementNotARecord", "[security.rules]\ncustom = [5]\n",
                  "invalid type: integer `5`, expected struct CustomRule"},
        ErrorCase{"SuppressElementText", "[security.rules]\nsuppress = [\"x\"]\n",
                  "invalid type: string \"x\", expected struct SuppressRule"},
        ErrorCase{"ListElementNotText", "[security.fim]\npaths = [\"a\", 5]\n",
                  "invalid type: integer `5`, expected a string"},
        ErrorCase{"PositionalWrongKind", "server = [5]\n",
                  "invalid type: integer `5`, expected a string"},
        ErrorCase{"DateForText", "[server]\nname = 1979-05-27\n",
                  "invalid type: map, expected a string"},
        ErrorCase{"DateBlankAndDigitThenCommentInAnArray", "x = [1979-05-27 0#\n",
                  "expected a time after the date and blank (as in 1979-05-27 07:32:00), saw '#'"},
        ErrorCase{"DateBlankAndDigitAtTheLineEnd", "[server]\nname = 1979-05-27 0\n",
                  "expected a time after the date and blank (as in 1979-05-27 07:32:00), saw U+000A"},
        ErrorCase{"EscapedStringShown",
                  "[monitoring]\nnormal_interval_seconds = \"a\\\"b\\\\c\\n\\u0001\"\n",
                  "invalid type: string \"a\\\"b\\\\c\\n\\u{1}\", expected u64"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigReaderErrors, FullLayoutPointsAtTheValue) {
    // "normal_interval_seconds = " is 26 characters, so -5 starts at column 27, and the carets
    // cover both of its characters. The blank gutter lines are as wide as the line number.
    EXPECT_EQ(error_text("[server]\n\n[monitoring]\nnormal_interval_seconds = -5\n"),
              "TOML parse error at line 4, column 27\n"
              "  |\n"
              "4 | normal_interval_seconds = -5\n"
              "  |                           ^^\n"
              "invalid value: integer `-5`, expected u64");
}

TEST(ConfigReaderErrors, SyntaxErrorOnLineTwelveShowsThatLineWithACaret) {
    std::string toml;
    for (int i = 1; i <= 11; ++i) toml += "# line " + std::to_string(i) + "\n";
    // A key on the same line as the header is a syntax error. The column is read back from the
    // message rather than fixed in advance.
    toml += "[server]  name = \"x\"\n";
    const std::string text = error_text(toml);
    EXPECT_TRUE(text.starts_with("TOML parse error at line 12, column ")) << text;
    // stoul reads the digits after "column " and stops at the newline that follows them.
    const auto column = std::stoul(text.substr(text.find("column ") + 7));
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // Five lines: position, blank gutter, excerpt, carets and reason.
    ASSERT_EQ(all.size(), 5U) << text;
    EXPECT_EQ(all[1], "   |");
    EXPECT_EQ(all[2], "12 | [server]  name = \"x\"");
    // The caret line has as many spaces after its gutter as the column number, which puts the
    // caret under that column of the excerpt.
    EXPECT_EQ(all[3], "   |" + std::string(column, ' ') + "^");
}

TEST(ConfigReaderErrors, DuplicateKeyIsASyntaxError) {
    const std::string text = error_text("[server]\nname = \"a\"\nname = \"b\"\n");
    EXPECT_TRUE(text.starts_with("TOML parse error at line 3, column ")) << text;
    EXPECT_NE(text.find("3 | name = \"b\""), std::string::npos) << text;
}

TEST(ConfigReaderErrors, FirstFaultInTheFileIsReportedNotTheFirstDeclared) {
    // Declaration order reads normal_interval_seconds first; the file has
    // top_process_count first.
    const std::string text =
        error_text("[monitoring]\ntop_process_count = -1\nnormal_interval_seconds = -5\n");
    // "top_process_count = " is 20 characters, so column 21 is the -1. The fault reported is the
    // first one in the file.
    EXPECT_TRUE(text.starts_with("TOML parse error at line 2, column 21")) << text;
    EXPECT_EQ(last_line(text), "invalid value: integer `-1`, expected usize");
}

TEST(ConfigReaderErrors, ColumnsAndCaretsCountCharactersNotBytes) {
    // Up to the 5 there are 38 characters but 39 bytes, because é takes two bytes in UTF-8. Column
    // 38 and 38 spaces before the caret show that characters are counted.
    const std::string text = error_text("server = { environment = \"é\", name = 5 }\n");
    EXPECT_TRUE(text.starts_with("TOML parse error at line 1, column 38\n")) << text;
    EXPECT_NE(text.find("\n  |" + std::string(38, ' ') + "^\n"), std::string::npos) << text;
}

TEST(ConfigReaderErrors, SecretValuesAreNotRepeatedInTheExcerpt) {
    // Each document has a syntax fault on a line that holds a secret. Neither token may appear,
    // and the excerpt shows the value as the = * mask.
    for (const char* toml :
         {"[notification.email]\nsmtp_password = \"hunter2\nsmtp_host = \"x\"\n",
          "[notification]\nwebhook = { url = \"https://hooks/T0KEN\", enabled = 1 }\n",
          "[notification.email]\n\"resend_api_key\" = \"re_T0KEN\" x\n"}) {
        const std::string text = error_text(toml);
        EXPECT_TRUE(text.starts_with("TOML parse error at line 2, column ")) << text;
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_EQ(text.find("T0KEN"), std::string::npos) << text;
        EXPECT_NE(text.find("= *"), std::string::npos) << text;
    }
}

std::string repeated(const std::string& part, std::size_t times, const std::string& separator) {
    std::string out;
    // The separator goes only between parts: times 3 gives part, separator, part, separator, part,
    // and times 0 gives an empty string.
    for (std::size_t i = 0; i < times; ++i) out += (i ? separator : "") + part;
    return out;
}

// The library builds nested tables recursively: tens of thousands of
// levels would overflow the stack. They are refused before it sees them.
TEST(ConfigReaderErrors, NestingDeeperThanTheLimitIsRefusedBeforeParsing) {
    // Every case ends with this reason; each first line pins where the depth is first exceeded.
    const std::string too_deep = "keys, tables and arrays may be nested at most 128 levels deep";
    struct Case {
        const char* name;
        std::string toml;
        const char* first_line;
    };
    // In the header each "a." takes two columns, so the 129th key starts at column 258; without
    // the bracket the dotted key starts at 257. Under [x.y], which already has two levels, the
    // 127th b, at column 253, is the 129th level.
    const Case cases[] = {
        {"header", "[" + repeated("a", 50000, ".") + "]\n", "TOML parse error at line 1, column 258\n"},
        {"dotted key", repeated("a", 50000, ".") + " = 1\n", "TOML parse error at line 1, column 257\n"},
        {"dotted key under a table", "[x.y]\n" + repeated("b", 127, ".") + " = 1\n",
         "TOML parse error at line 2, column 253\n"},
        {"nested arrays", "x = " + repeated("[", 200, "") + repeated("]", 200, "") + "\n",
         "TOML parse error at line 1, column 133\n"},
        {"inline tables", "x = " + repeated("{ a = ", 200, "") + "1" + repeated(" }", 200, "") + "\n",
         "TOML parse error at line 1, column 769\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = error_text(c.toml);
        EXPECT_TRUE(text.starts_with(c.first_line)) << text.substr(0, 200);
        EXPECT_EQ(last_line(text), too_deep);
    }
    // The limit itself is allowed (an unknown key, ignored).
    EXPECT_EQ(parse_config_toml(repeated("a", 128, ".") + " = 1\n"), Config{});
    EXPECT_EQ(parse_config_toml("[" + repeated("a", 127, ".") + "]\nb = 1\n"), Config{});
}

// No byte of a secret reaches an error message, whatever the value's kind
// and however its key is written; a masked value is one fixed marker.
TEST(ConfigReaderErrors, SecretsNeverReachTheMessage) {
    struct Case {
        const char* name;
        std::string toml;
        const char* excerpt;  // the excerpt line
        const char* message;  // the last line
    };
    // Each secret is given a value of the wrong kind or broken syntax, so an unmasked message
    // would show its digits. A fault elsewhere in a secret's text gets the fixed reason instead of
    // the library's, and a header under a secret key holds no value, so it is shown as written.
    const Case cases[] = {
        {"integer password", "[notification.email]\nsmtp_password = 12345678\n", "2 | smtp_password = ***",
         "invalid type: integer `***`, expected a string"},
        {"boolean key", "[notification.email]\nresend_api_key = true\n", "2 | resend_api_key = ***",
         "invalid type: boolean `***`, expected a string"},
        {"float URL in an inline table", "notification = { webhook = { url = 1234.5678 } }\n",
         "1 | notification = { webhook = { url = *** } }", "invalid type: floating point `***`, expected a string"},
        {"dotted key", "notification.webhook.url = 12345678\n", "1 | notification.webhook.url = ***",
         "invalid type: integer `***`, expected a string"},
        {"positional record", "[notification]\nemail = [true, \"smtp\", \"h\", 587, \"u\", 12345678]\n",
         "2 | email = [true, \"smtp\", \"h\", 587, \"u\", ***]", "invalid type: integer `***`, expected a string"},
        {"escaped key spelling", "[notification.email]\n\"smtp_\\u0070assword\" = \"12345678 long secret\" x\n",
         "2 | \"smtp_\\u0070assword\" = *** x",
         "the fault lies on a line that holds the value of a secret setting; its text is not shown"},
        {"literal key spelling", "[notification.email]\n'resend_api_key' = '12345678' = 5\n",
         "2 | 'resend_api_key' = *** = 5",
         "the fault lies on a line that holds the value of a secret setting; its text is not shown"},
        {"fault inside a multi-line secret",
         "[notification.email]\nsmtp_password = \"\"\"\nfirst 12345678\nsecond \\q 12345678\n\"\"\"\n",
         "4 | ***", "the fault lies on a line that holds the value of a secret setting; its text is not shown"},
        {"wrong value kind inside a secret array", "[notification.webhook]\nurl = [12345678, \"x\" 1]\n",
         "2 | url = ***",
         "the fault lies on a line that holds the value of a secret setting; its text is not shown"},
        {"table under a secret key", "[notification.email.smtp_password]\nkey = \"12345678\"\n",
         "1 | [notification.email.smtp_password]", "invalid type: map, expected a string"},
        {"other values on the line stay", "[notification]\nwebhook = { url = \"https://12345678\", enabled = 1 }\n",
         "2 | webhook = { url = ***, enabled = 1 }", "invalid type: integer `1`, expected a boolean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = error_text(c.toml);
        // No part of any secret value may appear anywhere in the message.
        EXPECT_EQ(text.find("12345678"), std::string::npos) << text;
        EXPECT_EQ(text.find("long secret"), std::string::npos) << text;
        // The excerpt line is matched whole, together with the newlines around it.
        EXPECT_NE(text.find(std::string("\n") + c.excerpt + "\n"), std::string::npos) << text;
        EXPECT_EQ(last_line(text), c.message);
    }
}

TEST(ConfigReaderErrors, CaretsStandUnderTheFaultAfterMasksAndEscapes) {
    // Masking shortens the line: the 27-character quoted URL becomes ***, so the fault at column
    // 58 of the file falls at position 34 of the excerpt, and the caret line has 34 spaces.
    EXPECT_EQ(error_text("[notification]\nwebhook = { url = \"https://a-long-secret-url\", enabled = 1 }\n"),
              "TOML parse error at line 2, column 58\n"
              "  |\n"
              "2 | webhook = { url = ***, enabled = 1 }\n"
              "  |                                  ^\n"
              "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(error_text("server = { environment = \"\u009b[2J\u202e\", name = 5 }\n"),
              "TOML parse error at line 1, column 42\n"
              "  |\n"
              "1 | server = { environment = \"\\u{9b}[2J\\u{202e}\", name = 5 }\n"
              "  |" + std::string(54, ' ') + "^\n"
              "invalid type: integer `5`, expected a string");
}

// What the file holds reaches the terminal escaped: control characters,
// NUL (which used to cut the message short), C1 controls, separators and
// bidirectional overrides, in the excerpt and in the message alike.
TEST(ConfigReaderErrors, ExcerptAndMessageShowTerminalControlsEscaped) {
    // Each document puts control characters, NUL, or Unicode separators and overrides near a
    // fault. The first is built with an explicit length so its NUL byte stays in.
    const std::string cases[] = {
        std::string("[server]\nname = \"a\0b\"\n", 21),
        "[server]\nname = \"a\x1b]0;title\x07\"\n",
        "[server]\nname = \"a\u009b31m\" x\n",
        "[server]\nname = 5 # \u2028\u202e\u2066\n",
        "[server]\nenvironment = \"prod\"\n\"\u2029\" = \x1b\n",
    };
    for (const std::string& toml : cases) {
        SCOPED_TRACE(toml);
        std::string text;
        try {
            parse_config_toml(toml);
        } catch (const Error& e) {
            text = e.what();
        }
        ASSERT_TRUE(text.starts_with("TOML parse error at line ")) << text;
        // Position, gutter, excerpt, carets and the reason: nothing is cut.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
        EXPECT_NE(text.find("^\n"), std::string::npos) << text;
        // None of these characters may appear raw anywhere in the message.
        for (const char* raw : {"\x1b", "\x07", "\u009b", "\u2028", "\u2029", "\u202e", "\u2066"})
            EXPECT_EQ(text.find(raw), std::string::npos) << text;
        EXPECT_EQ(text.find('\0'), std::string::npos);
    }
}

// The library misjudges whole ranges of non-ASCII characters when it asks
// whether one is white space (U+FEBF among them). Wherever it would ask,
// the reader refuses the character itself, with a clear error.
TEST(ConfigReaderErrors, CharactersTheLibraryMisjudgesAreRefusedFirst) {
    struct Case {
        const char* name;
        std::string toml;
        const char* message;
    };
    // Each case writes the character its message names. The last two put it inside multi-line
    // strings, after a backslash or after a line-ending backslash, where the reader checks what
    // follows.
    const Case cases[] = {
        {"alone", "\xEF\xBA\xBF", "unexpected character U+FEBF: outside strings and comments only ASCII characters "
                                  "may be written"},
        {"after a value", "[server]\nname = \"x\" \xEF\xBA\xBF\n",
         "unexpected character U+FEBF: outside strings and comments only ASCII characters may be written"},
        {"in a number", "[monitoring]\nnormal_interval_seconds = 1\xEF\xBA\xBF\n",
         "unexpected character U+FEBF: outside strings and comments only ASCII characters may be written"},
        {"in a key", "[server]\nna\u00e9me = 1\n",
         "unexpected character U+00E9: outside strings and comments only ASCII characters may be written"},
        {"after a backslash in a multi-line string", "[server]\nname = \"\"\"a\\\xEF\xBA\xBF\"\"\"\n",
         "invalid escape sequence: a backslash followed by U+FEBF"},
        {"after a line-ending backslash", "[server]\nname = \"\"\"a \\\n    \xEF\xBA\xBF b\"\"\"\n",
         "character U+FEBF may not follow a line-ending backslash directly; write it as \\uFEBF"},
    };
    // The position varies per case and is checked only by its prefix; the reason must match
    // exactly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = error_text(c.toml);
        EXPECT_TRUE(text.starts_with("TOML parse error at line ")) << text;
        EXPECT_EQ(last_line(text), c.message);
    }
    // In strings and comments such characters are plain text.
    EXPECT_EQ(parse_config_toml("[server]\nname = \"\xEF\xBA\xBF\" # \xEF\xBA\xBF\n").server.name, "\xEF\xBA\xBF");
    EXPECT_EQ(parse_config_toml("[server]\nname = \"\"\"a \\\n    \\uFEBF b\"\"\"\n").server.name,
              "a \xEF\xBA\xBF b");
}

// Bare keys are ASCII. A key that runs into any other character, in a
// table header, before "=" or in a dotted or inline-table key, is refused
// at that character before the library asks whether it is white space;
// the same characters in quoted keys, strings and comments are plain text.
TEST(ConfigReaderErrors, NonAsciiCharactersInBareKeysAreRefusedFirst) {
    struct Case {
        std::string toml;
        const char* position;  // the error's first line
        const char* code_point;
    };
    // Columns count characters: in [aé] the é follows [ and a, so it is column 3, and in [[aé]]
    // the extra bracket makes it 4.
    const Case cases[] = {
        {"[a\u00e9]\n", "line 1, column 3", "U+00E9"},
        {"[[a\u00e9]]\n", "line 1, column 4", "U+00E9"},
        {"[a.b\u00e9]\n", "line 1, column 5", "U+00E9"},
        {"[ a \u00e9 ]\n", "line 1, column 5", "U+00E9"},
        {"[[a]\u00e9]\n", "line 1, column 5", "U+00E9"},
        {"[a\u3001]\n", "line 1, column 3", "U+3001"},
        {"[a\ufcd6]\n", "line 1, column 3", "U+FCD6"},
        {"[a\ufefe]\n", "line 1, column 3", "U+FEFE"},
        {"[server]\n[x\ufebf]\n", "line 2, column 3", "U+FEBF"},
        {"a\u00e9 = 1\n", "line 1, column 2", "U+00E9"},
        {"a.b\u3001 = 1\n", "line 1, column 4", "U+3001"},
        {"a . \u00e9 = 1\n", "line 1, column 5", "U+00E9"},
        {"[server]\nname\u3001= \"x\"\n", "line 2, column 5", "U+3001"},
        {"x = { a\u00e9 = 1 }\n", "line 1, column 8", "U+00E9"},
        {"x = { a = 1, \ufcd6 = 2 }\n", "line 1, column 14", "U+FCD6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        const std::string text = error_text(c.toml);
        EXPECT_TRUE(text.starts_with(std::string("TOML parse error at ") + c.position + "\n")) << text;
        EXPECT_EQ(last_line(text), std::string("unexpected character ") + c.code_point +
                                       ": outside strings and comments only ASCII characters may be written");
    }
    // The same characters are accepted inside quoted keys, strings and comments.
    const std::string valid[] = {
        "[\"a\u00e9\"]\n",
        "['a\u3001']\n",
        "[a.\"\ufcd6\"]\n",
        "[[\"\ufefe\"]]\n",
        "\"a\u00e9\" = 1\n",
        "[server]\nname = \"a\u00e9\" # [a\u00e9]\n",
        "x = { \"\u3001\" = \"\ufcd6\" }\n",
        "# a\u00e9 = 1\n",
    };
    for (const std::string& toml : valid) {
        SCOPED_TRACE(toml);
        EXPECT_EQ(error_text(toml), "(no error)");
    }
}

// The library reads a value that begins with a digit or a sign ahead to
// its end before parsing it, past a quote, a bracket or "=", and asks of
// every character there whether it is white space: a character from any
// range it misjudges is refused in that stretch before the library sees the
// text. The same characters in strings stay plain text.
TEST(ConfigReaderErrors, CharactersTheLibraryReadsAheadAfterANumberAreRefusedFirst) {
    struct Character {
        std::string text;
        const char* code_point;
    };
    // Each of these characters is tried after every shape below.
    const Character characters[] = {
        {"\u00a1", "U+00A1"}, {"\u00e9", "U+00E9"}, {"\u0499", "U+0499"}, {"\u2c5e", "U+2C5E"}, {"\u3001", "U+3001"},
        {"\u3057", "U+3057"}, {"\ufb26", "U+FB26"}, {"\ufebf", "U+FEBF"}, {"\ufefe", "U+FEFE"},
    };
    struct Shape {
        const char* name;
        std::string before;  // ASCII: the column is its length plus one
        std::string after;
    };
    // For "e=1979-05-27\"" the character follows 13 ASCII characters and is reported at column 14.
    const Shape shapes[] = {
        {"sign and bracket", "e=-[", ""},
        {"number and quote", "e=1\"", "\""},
        {"number and apostrophe", "e=1'", "'"},
        {"number and equals sign", "e=1=", ""},
        {"signed number and brace", "e=+1{", ""},
        {"in an array", "e=[2, 1[", "]"},
        {"hexadecimal in an inline table", "e={a=0x1\"", "\"}"},
        {"date and quote", "e=1979-05-27\"", "\""},
        {"date, blank, time and quote", "e=1979-05-27 07:32\"", "\""},
        {"ten characters shaped as a date, blank and digit", "e=1979-05-2\" 0", ""},
        {"time and bracket", "[monitoring]\ne=07:32:00[", ""},
    };
    // Eleven shapes times nine characters gives 99 cases.
    for (const Shape& shape : shapes) {
        for (const Character& c : characters) {
            SCOPED_TRACE(std::string(shape.name) + " " + c.code_point);
            const std::string text = error_text(shape.before + c.text + shape.after + "\n");
            // Only the time shape spans two lines. "[monitoring]\n" takes 13 of its 24 characters,
            // so the character after "e=07:32:00[" is at column 24 - 13 + 1 = 12.
            const std::size_t line = shape.before.find('\n') == std::string::npos ? 1 : 2;
            const std::size_t column = shape.before.size() - (line == 1 ? 0 : shape.before.find('\n') + 1) + 1;
            EXPECT_TRUE(text.starts_with("TOML parse error at line " + std::to_string(line) + ", column " +
                                         std::to_string(column) + "\n"))
                << text;
            EXPECT_EQ(last_line(text), std::string("unexpected character ") + c.code_point +
                                           ": outside strings and comments only ASCII characters may be written");
        }
    }
    for (const Character& c : characters) {
        // Inside strings and comments, and beside numbers, dates and times that end normally, the
        // same characters parse.
        const std::string valid = "e = [1, \"" + c.text + "\", 1979-05-27 07:32:00, -2, '" + c.text + "'] # " +
                                  c.text + "\n[server]\nname = \"" + c.text + "\"\n";
        SCOPED_TRACE(valid);
        EXPECT_EQ(parse_config_toml(valid).server.name, c.text);
    }
}

// A '}' where an array's next value or its end belongs: the library
// starts reading a value there without asking whether one begins.
TEST(ConfigReaderErrors, BraceInAnArrayIsRefusedFirst) {
    // A } right after [, after a comma, or on a line after a comment inside the array is refused
    // with the reader's own message.
    for (const char* text : {"a = [}\n", "a = [1, }\n", "a = [\n  # note\n  }\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(last_line(error_text(text)), "expected a value or ']' in the array, saw '}'");
    }
    // A brace that closes an inline table inside the array is fine.
    EXPECT_EQ(error_text("a = [{b = 1}]\n"), "(no error)");
}

// After what it takes for a date and a blank, the library reads a digit and
// assumes without checking that more of the value follows; it steps back
// over at most 127 characters read ahead. Only what it takes for a date
// counts (a digit first, '-' fifth and eighth, '_' left out, nothing that
// marks another kind of value); the rest stays the library's to report.
TEST(ConfigReaderErrors, WhatTheLibraryReadsPastADateIsRefusedFirst) {
    const std::string time_expected = "expected a time after the date and blank (as in 1979-05-27 07:32:00), saw ";
    // The date "1973-" + 117 underscores + "11-21" is 5 + 117 + 5 = 127 characters long; dropping
    // two underscores makes it 125.
    const std::string underscores(117, '_');
    struct Case {
        std::string text;
        std::string message;
    };
    // In 1_979-05-27 the underscore is not counted, so '-' still stands fifth and the ',' after
    // the digit is what gets reported. The last three cases have dates longer than the library can
    // step back over.
    const Case cases[] = {
        {"x = 1979-05-27 0]\n", time_expected + "']'"},
        {"x = {a = 1979-05-27 0}\n", time_expected + "'}'"},
        {"x = [1_979-05-27 0,\n", time_expected + "','"},
        {"x = 1a79-05-27 0\t\n", time_expected + "U+0009"},
        {"x = 1-e9-05-27 0 \n", time_expected + "U+0020"},
        {"x = 1973-" + underscores + "11-21 5", "a date of 127 characters is too long to read before a blank"},
        {"x = 1973-" + underscores + "11-21 x\n", "a date of 127 characters is too long to read before a blank"},
        {"x = 1973-" + underscores.substr(2) + "11-21 57\n", "a date of 125 characters is too long to read before a blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(last_line(error_text(c.text)), c.message);
    }
    // None of these has the counted shape or length, so each must fail with some error other than
    // the reader's two.
    const std::string library_errors[] = {
        "x = 1979-05-27 0",           "x = 1979-05-27 07#\n",        "x = 1979-05-27\t0#\n",
        "x = 1979-05-27  0#\n",       "x = 1e79-05-27 0#\n",         "x = 0x79-05-27 0#\n",
        "x = 1979-0t-27 0#\n",        "x = +979-05-27 0#\n",         "x = 1979-05-2 0#\n",
        "x = 1973-" + underscores.substr(2) + "11-21 5", "x = 1973-" + underscores + "_11-21 5#\n",
    };
    for (const std::string& text : library_errors) {
        SCOPED_TRACE(text);
        const std::string error = error_text(text);
        EXPECT_NE(error, "(no error)");
        EXPECT_EQ(error.find(time_expected), std::string::npos) << error;
        EXPECT_EQ(error.find("too long to read"), std::string::npos) << error;
    }
    // Date-times inside an array, and the date-and-blank shape inside a comment, are accepted.
    EXPECT_EQ(error_text("x = [1979-05-27 07:32:00, 1979-05-27 07:32:00.5] # 1979-05-27 0#\n"), "(no error)");
}

// After a date and 'T' (or 't') the library reads a time without checking
// that one begins: anything but a digit there is refused before it sees the
// text, in a value of any place. Only what it reads as a date counts (four
// digits, '-', two digits, '-', two digits); the rest stays its to report.
TEST(ConfigReaderErrors, DateAndTWithoutATimeIsRefusedFirst) {
    struct Case {
        std::string text;
        const char* position;  // the error's first line
        const char* separator;
        const char* saw;
    };
    // In x=1979-05-27T: the T stands at column 13, and the ':' after it, at column 14, is what
    // gets reported.
    const Case cases[] = {
        {"x=1979-05-27T:\n", "line 1, column 14", "'T'", "':'"},
        {"x = [1979-05-27T:00]\n", "line 1, column 17", "'T'", "':'"},
        {"x = [1, 1979-05-27Tx:00, 2]\n", "line 1, column 20", "'T'", "'x'"},
        {"x = {a = 1979-05-27T:}\n", "line 1, column 21", "'T'", "':'"},
        {"x = {a = {b = 1979-05-27t_07:32:00}}\n", "line 1, column 26", "'t'", "'_'"},
        {"x = 1979-05-27T\"07:32\"\n", "line 1, column 16", "'T'", "'\"'"},
        {"x = 1979-05-27T.5:\n", "line 1, column 16", "'T'", "'.'"},
        {"x = 1979-05-27T+07:00\n", "line 1, column 16", "'T'", "'+'"},
        {"x = 1979-05-27T]\n", "line 1, column 16", "'T'", "']'"},
        {"x = 1979-05-27T\n", "line 1, column 16", "'T'", "U+000A"},
        {"[server]\nname = 1979-05-27T:\n", "line 2, column 19", "'T'", "':'"},
        {"[server]\nname = 1979-13-27Tz:\n", "line 2, column 19", "'T'", "'z'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = error_text(c.text);
        EXPECT_TRUE(text.starts_with(std::string("TOML parse error at ") + c.position + "\n")) << text;
        EXPECT_EQ(last_line(text), std::string("expected a time after the date and ") + c.separator +
                                       " (as in 1979-05-27T07:32:00), saw " + c.saw);
    }
    // These do not read as a date (an underscore, a five-digit year, a sign, a one-digit day),
    // have a digit after the T, or end the input there, so the library reports them itself.
    for (const char* library_error : {"x = 1979-05-27T", "x = 1979-05_27T:\n", "x = 19790-05-27T:\n",
                                      "x = +1979-05-27T:\n", "x = 1979-05-2T:\n", "x = 1979-05-27T07:\n"}) {
        SCOPED_TRACE(library_error);
        const std::string text = error_text(library_error);
        EXPECT_NE(text, "(no error)");
        EXPECT_EQ(text.find("expected a time after the date"), std::string::npos) << text;
    }
    // Full date-times with either letter, with offsets or fractions, as well as the shape inside
    // comments and strings, all parse.
    for (const char* valid : {
             "x = 1979-05-27T07:32:00\n",
             "x = 1979-05-27t07:32:00z\n",
             "x = 1979-05-27T07:32:00.999999-07:00\n",
             "x = 1979-05-27T00:32:00+01:30 # 1979-05-27T:\n",
             "x = [1979-05-27T07:32:00Z, 1979-05-27 07:32:00, 1979-05-27, 07:32:00.5]\n",
             "x = {a = 1979-05-27T07:32:00, b = {c = 1979-05-27t23:59:59}}\n",
             "x = [\"1979-05-27T:\", '1979-05-27T', \"\"\"1979-05-27T\"\"\"]\n",
         }) {
        SCOPED_TRACE(valid);
        EXPECT_EQ(error_text(valid), "(no error)");
    }
}

// Where a key belongs the library reads a multi-line string to its end
// before refusing it, and asks of what follows a backslash in it whether
// it is white space (a character it misjudges reaches code the compiler
// assumes is never reached). A multi-line string is never a key: it is
// refused at its first quote, in a table header, a dotted key or an inline
// table's key alike; as values such strings are read as before.
TEST(ConfigReaderErrors, MultiLineStringsAsKeysAreRefusedFirst) {
    struct Case {
        std::string text;
        const char* position;  // the error's first line
    };
    // Every case starts a key with three quotes or apostrophes, and the error points at the first
    // of them, as at column 2 after the [ of a header.
    const Case cases[] = {
        {"\"\"\"\\\u00e9", "line 1, column 1"},  // the bytes 22 22 22 5C C3 A9
        {"\"\"\"\\\u00e9\"\"\" = 1\n", "line 1, column 1"},
        {"\"\"\"a\\ \u00e9\"\"\" = 1\n", "line 1, column 1"},
        {"\"\"\"a\\\n\u3001\"\"\" = 1\n", "line 1, column 1"},
        {"\"\"\"a\"\"\" = 1\n", "line 1, column 1"},
        {"'''a''' = 1\n", "line 1, column 1"},
        {"[\"\"\"\\\u00e9\"\"\"]\n", "line 1, column 2"},
        {"[[ \"\"\"\\\u00e9\"\"\"]]\n", "line 1, column 4"},
        {"[a . '''b''']\n", "line 1, column 6"},
        {"[server]\na.\"\"\"\\\u00e9\"\"\" = 1\n", "line 2, column 3"},
        {"x = {\"\"\"\\\u00e9\"\"\" = 1}\n", "line 1, column 6"},
        {"x = {a = 1, b.'''c''' = 2}\n", "line 1, column 15"},
        {"x = [{\"\"\"\\\ufebf\"\"\" = 1}]\n", "line 1, column 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = error_text(c.text);
        EXPECT_TRUE(text.starts_with(std::string("TOML parse error at ") + c.position + "\n")) << text;
        EXPECT_EQ(last_line(text), "a multi-line string cannot be a key");
    }
    // As values, multi-line strings keep their newline and non-ASCII text. A doubled backslash in
    // a basic string yields one backslash, and a literal string keeps its backslash as is.
    EXPECT_EQ(parse_config_toml("[server]\nname = \"\"\"\nfirst \u00e9\nsecond\"\"\"\n").server.name,
              "first \u00e9\nsecond");
    EXPECT_EQ(parse_config_toml("[server]\nname = \"\"\"a\\\\\u00e9\"\"\"\n").server.name, "a\\\u00e9");
    EXPECT_EQ(parse_config_toml("[server]\nname = '''a\\\u00e9'''\n").server.name, "a\\\u00e9");
    // A quoted dotted key may still take a multi-line string as its value.
    EXPECT_EQ(parse_config_toml("\"server\".'name' = \"\"\"x\"\"\"\n").server.name, "x");
    // Quoted one-line keys, empty ones included, multi-line values inside inline tables, and a
    // quoted dotted header are all accepted.
    for (const char* valid : {
             "\"\u00e9\\\\\" = 1\n",
             "'' = 1\n[t]\n\"\" = 2\n",
             "x = { \"a\" = \"\"\"b\\\\\u00e9\"\"\", 'c' = '''d''' }\n",
             "[\"a\".'b']\nc = \"\"\"\n\u00e9\"\"\"\n",
         }) {
        SCOPED_TRACE(valid);
        EXPECT_EQ(error_text(valid), "(no error)");
    }
}

// The library takes what follows a table header's brackets as the start
// of a key without checking it: any other character there is refused
// before the library sees the text; what the library reports itself (a
// missing key, brackets apart) stays its own error.
TEST(ConfigReaderErrors, TableHeadersWithoutAKeyAreRefusedFirst) {
    struct Case {
        const char* text;
        std::size_t column;
        const char* saw;
    };
    // The column is that of the first character after the brackets and any blanks: '/' is at 2 in
    // [/2], and '.' is at 4 in [[\t.a]], where the tab counts as one column.
    const Case cases[] = {
        {"[/2]\n", 2, "'/'"},
        {"[ =]\n", 3, "'='"},
        {"[[\t.a]]\n", 4, "'.'"},
        {"[[ []]\n", 4, "'['"},
        {"[\n", 2, "U+000A"},
        {"[[\r\n", 3, "U+000D"},
        {"[ #]\n", 3, "'#'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = error_text(c.text);
        EXPECT_TRUE(text.starts_with("TOML parse error at line 1, column " + std::to_string(c.column) + "\n")) << text;
        EXPECT_EQ(last_line(text), std::string("expected a key in the table header, saw ") + c.saw);
    }
    // These get the library's own error, not the reader's.
    for (const char* library_error : {"[]\n", "[ ]\n", "[ [a]]\n", "[", "[[ "}) {
        SCOPED_TRACE(library_error);
        const std::string text = error_text(library_error);
        EXPECT_NE(text, "(no error)");
        EXPECT_EQ(text.find("expected a key in the table header"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace tw
