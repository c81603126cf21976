#include "util/text.hpp"

#include <gtest/gtest.h>

#include "util/duration.hpp"

namespace tw {
namespace {

TEST(Utf8, ValidationAndRepair) {
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80"));
    for (std::string bad : {"\xff", "\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xe2\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    EXPECT_EQ(to_valid_utf8("a\xffz"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(to_valid_utf8("ok"), "ok");
}

TEST(Trim, UnicodeAndAscii) {
    EXPECT_EQ(trim_unicode_whitespace("\u00a0\u3000 x y\t\u2029"), "x y");
    EXPECT_EQ(trim_unicode_whitespace("\u200bx"), "\u200bx");  // zero-width space is not white space
    EXPECT_EQ(trim_ascii(" \tx \r\n"), "x");
}

TEST(CutWithMarker, Table) {
    EXPECT_EQ(cut_with_marker("abc", 3), "abc");
    EXPECT_EQ(cut_with_marker("abcd", 3), "abc\u2026[truncated 1 bytes]");
    // The cut moves back to the start of a character that straddles the limit.
    EXPECT_EQ(cut_with_marker("ab\xc3\xa9z", 3), "ab\u2026[truncated 3 bytes]");
    std::string big(8193, 'x');
    EXPECT_EQ(cut_with_marker(big, 8192), std::string(8192, 'x') + "\u2026[truncated 1 bytes]");
}

TEST(CharCountAndPadding, CountCharactersNotBytesOrColumns) {
    EXPECT_EQ(char_count("日本👤a"), 4u);
    EXPECT_EQ(char_count("a\xff"), 2u);  // an invalid byte counts as one
    EXPECT_EQ(pad_right("日本", 4), "日本  ");
    EXPECT_EQ(pad_left("日", 3), "  日");
    EXPECT_EQ(pad_right("toolong", 3), "toolong");
}

TEST(ControlEscaping, TerminalTextAndBlocks) {
    struct Case {
        std::string in, text, block;
    };
    const Case cases[] = {
        {"plain é", "plain é", "plain é"},
        {"\x1b]0;pwned\x07", "\\u{1b}]0;pwned\\u{7}", "\\u{1b}]0;pwned\\u{7}"},
        {"a\nb\tc", "a\\nb\\tc", "a\nb\tc"},
        {"crlf\r\nlone\rx", "crlf\\r\\nlone\\rx", "crlf\r\nlone\\rx"},
        {"del\x7f", "del\\u{7f}", "del\\u{7f}"},
        {"csi\u009b31m nel\u0085", "csi\\u{9b}31m nel\\u{85}", "csi\\u{9b}31m nel\\u{85}"},
        // A lone C1 byte is not UTF-8: it becomes U+FFFD before it reaches a terminal.
        {"raw\x9b" "31m", "raw\uFFFD31m", "raw\uFFFD31m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminal_text(c.in), c.text) << c.in;
        EXPECT_EQ(terminal_block(c.in), c.block) << c.in;
    }
    // Log lines keep bytes as they are but escape the same controls.
    EXPECT_EQ(escape_controls("x\x9b\u009b\n"), "x\x9b\\u{9b}\\n");
}

TEST(SaturatingDurations, NeverOverflow) {
    EXPECT_EQ(saturating_seconds(5), std::chrono::seconds(5));
    EXPECT_EQ(saturating_seconds(UINT64_MAX), Nanos::max());
    EXPECT_EQ(saturating_millis(UINT64_MAX), Nanos::max());
    EXPECT_EQ(saturating_add(Nanos::max(), Nanos(1)), Nanos::max());
    EXPECT_EQ(saturating_mul(Nanos(-2), INT64_MAX), Nanos::min());
    auto far = saturating_add(std::chrono::steady_clock::now(), Nanos::max());
    EXPECT_EQ(far.time_since_epoch(), Nanos::max());
}

}  // namespace
}  // namespace tw
