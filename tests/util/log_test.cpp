/*
 * Tests the log line formatter, the console colour decision, the environment-driven level filter,
 * and the test hook that captures emitted lines under a fake clock. kTime carries a leftover
 * 999ns, so every expected line also checks that the timestamp is cut to six fractional digits.
 * Lines go through the filter before formatting: in the capture test, lines below the filter's
 * level and lines after uninstall never reach the sink.
 */
#include "util/log.hpp"

#include <gtest/gtest.h>


#include "test_support.hpp"

namespace tw::log {
namespace {

using namespace std::chrono;

const UtcTime kTime = sys_days(2026y / 3 / 1) + 9h + 15min + 2s + 4512us + 999ns;

TEST(LogLine, PlainFormat) {
    std::vector<Field> fields{{"version", "0.1.0"}, {"count", 3}};
    // The level is right-aligned in five columns, so INFO and WARN get an extra leading space.
    // Fields follow as space-separated key=value pairs, with integers written bare.
    EXPECT_EQ(format_line(kTime, Level::Info, "Tarnwick starting", fields, false),
              "2026-03-01T09:15:02.004512Z  INFO Tarnwick starting version=0.1.0 count=3");
    EXPECT_EQ(format_line(kTime, Level::Error, "x", {}, false), "2026-03-01T09:15:02.004512Z ERROR x");
    EXPECT_EQ(format_line(kTime, Level::Debug, "y", {}, false), "2026-03-01T09:15:02.004512Z DEBUG y");
}

TEST(LogLine, ControlCharactersCannotForgeLines) {
    std::vector<Field> fields{{"error", "250 ok\r\n2026-01-01T00:00:00.000000Z  INFO forged"}};
    std::string line = format_line(kTime, Level::Warn, "bad\nmessage\x1b", fields, false);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line, "2026-03-01T09:15:02.004512Z  WARN bad\\nmessage\\u{1b} error=250 ok\\r\\n"
                    "2026-01-01T00:00:00.000000Z  INFO forged");
}

TEST(LogLine, TerminalControlsBeyondC0AreEscapedToo) {
    std::vector<Field> fields{{"user", "eve\u009b2J\u202egnp.exe\xff"}};
    EXPECT_EQ(format_line(kTime, Level::Info, "login\u2028forged", fields, false),
              "2026-03-01T09:15:02.004512Z  INFO login\\u{2028}forged user=eve\\u{9b}2J\\u{202e}gnp.exe\\xff");
}

TEST(LogLine, ColourOnlyWhenAsked) {
    std::vector<Field> fields{{"k", "v"}};
    EXPECT_EQ(format_line(kTime, Level::Info, "m", fields, false).find('\x1b'), std::string::npos);
    // Only the final argument decides whether ANSI escape sequences are added.
    EXPECT_NE(format_line(kTime, Level::Info, "m", fields, true).find('\x1b'), std::string::npos);
}

TEST(LogLine, NoColorVariable) {
    // The argument is the variable's value. Null, empty and invalid UTF-8 all leave colour on,
    // while a non-empty valid value turns it off.
    EXPECT_TRUE(console_colour_wanted(nullptr));
    EXPECT_TRUE(console_colour_wanted(""));
    EXPECT_FALSE(console_colour_wanted("1"));
    EXPECT_TRUE(console_colour_wanted("\xff"));  // not valid Unicode: as if unset
}

TEST(LogFilter, EnvironmentRules) {
    struct Case {
        const char* env;
        const char* default_level;
        Level level;
        const char* target;
        bool passes;
    };
    // Rules shown by the rows: an unset variable uses the default level, and one invalid piece
    // discards the whole variable in favour of the default. An empty string passes nothing. A
    // target directive matches the exact target only, so "tarnwick::storex" is not covered. A
    // variable with only target directives blocks the targets it does not name.
    const Case cases[] = {
        {nullptr, "warn", Level::Warn, "tarnwick", true},    // unset: the command's default
        {nullptr, "warn", Level::Info, "tarnwick", false},
        {"debug", "info", Level::Debug, "tarnwick", true},   // a valid variable replaces it
        {"DEBUG", "info", Level::Debug, "tarnwick", true},
        {"verbose", "info", Level::Info, "tarnwick", true},  // invalid piece: whole variable ignored
        {"verbose", "info", Level::Debug, "tarnwick", false},
        {"warn,bogus", "info", Level::Info, "tarnwick", true},
        {"x=loud", "info", Level::Info, "tarnwick", true},
        {"", "info", Level::Error, "tarnwick", false},       // empty: nothing at all
        {",,", "info", Level::Error, "tarnwick", false},
        {"warn,tarnwick::store=debug", "info", Level::Debug, "tarnwick::store", true},
        {"warn,tarnwick::store=debug", "info", Level::Debug, "tarnwick::storex", false},
        {"warn,tarnwick::store=debug", "info", Level::Info, "tarnwick", false},
        {"tarnwick::store=debug", "info", Level::Error, "tarnwick", false},  // no match: off
        {"off", "info", Level::Error, "tarnwick", false},
        {"\xff", "info", Level::Info, "tarnwick", true},     // not valid Unicode: default
    };
    for (const Case& c : cases) {
        Filter f = Filter::from_environment(c.env, c.default_level);
        EXPECT_EQ(f.allows(c.level, c.target), c.passes)
            << (c.env ? c.env : "(unset)") << " level " << int(c.level) << " " << c.target;
    }
}

TEST(LogInstall, CapturesLinesWithTheInjectedClock) {
    // The shared FakeClock makes every captured line carry kTime, so expected lines can be
    // compared exactly.
    auto clock = std::make_shared<FakeClock>(kTime);
    std::vector<std::string> lines;
    install_for_tests(Filter::at_level(Level::Info), [&](const std::string& l) { lines.push_back(l); },
                      clock);
    info("Tarnwick stopped");
    debug("hidden");
    // Braces are not placeholders, and a backslash in a field value is written unchanged.
    warn("braces {} stay", {{"path", "C:\\x"}});
    uninstall_for_tests();
    info("after");
    // Exactly two lines: the debug call is below the Info filter, and "after" comes once the sink
    // is removed.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "2026-03-01T09:15:02.004512Z  INFO Tarnwick stopped");
    EXPECT_EQ(lines[1], "2026-03-01T09:15:02.004512Z  WARN braces {} stay path=C:\\x");
}

}  // namespace
}  // namespace tw::log
