/*
 * Checks escape_for_display against a table of cases, each of which must also come out as valid
 * UTF-8 and stay unchanged under a second pass, then checks that escape_block_for_display keeps a
 * block's line structure.
 */
#include "util/display_text.hpp"

#include <gtest/gtest.h>

#include "util/text.hpp"

namespace tw {
namespace {

// name becomes the generated test's name, so each must be unique and a valid identifier.
struct DisplayCase {
    const char* name;
    std::string input;
    std::string shown;
};

class DisplayCases : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayCases, ShowsTheTextEscaped) {
    const std::string shown = escape_for_display(GetParam().input);
    EXPECT_EQ(shown, GetParam().shown);
    EXPECT_TRUE(is_valid_utf8(shown));
    // The escapes consist of printable ASCII and backslashes, which the first case shows are left
    // as they are, so escaping again changes nothing.
    EXPECT_EQ(escape_for_display(shown), shown) << "a second pass changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayCases,
    ::testing::Values(
        DisplayCase{"PlainTextUnchanged", "C:\\Users\\alice ran cmd.exe /c dir", "C:\\Users\\alice ran cmd.exe /c dir"},
        DisplayCase{"PrintableUnicodeUnchanged", "caf\u00e9 \u65e5\u672c \u2603 \xEF\xBF\xBD", "caf\u00e9 \u65e5\u672c \u2603 \xEF\xBF\xBD"},
        DisplayCase{"LineBreaksAndTab", "a\nb\rc\td", "a\\nb\\rc\\td"},
        DisplayCase{"OtherC0AndDel", std::string("\0\x1b[31m\x7f", 7), "\\u{0}\\u{1b}[31m\\u{7f}"},
        DisplayCase{"C1Controls", "x\u0085y\u009b2J\u0080", "x\\u{85}y\\u{9b}2J\\u{80}"},
        DisplayCase{"LineAndParagraphSeparators", "a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
        DisplayCase{"BidiOverridesAndIsolates", "\u202a\u202b\u202c\u202d\u202etxt.exe\u2066\u2067\u2068\u2069",
                    "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}txt.exe\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
        DisplayCase{"NeighboursOfTheBidiRangesStay", "\u2029\u202f\u2065\u206a", "\\u{2029}\u202f\u2065\u206a"},
        DisplayCase{"InvalidUtf8Bytes", "a\xff\xc3(\xe2\x82", "a\\xff\\xc3(\\xe2\\x82"},
        DisplayCase{"OverlongAndSurrogateEncodings", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayBlock, KeepsTheLinesOfABlock) {
    // "\r\n", "\n" and tabs stay as line structure, while a carriage return not followed by "\n"
    // is escaped, as in "-c\rhidden".
    EXPECT_EQ(escape_block_for_display("+a\tb\r\n-c\rhidden\n \x1b[2J\u0085\n"),
              "+a\tb\r\n-c\\rhidden\n \\u{1b}[2J\\u{85}\n");
    EXPECT_EQ(escape_block_for_display("\r"), "\\r");
    // An empty block stays empty.
    EXPECT_EQ(escape_block_for_display(""), "");
}

}  // namespace
}  // namespace tw
