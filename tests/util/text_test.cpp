/*
 * Tests the text helpers: UTF-8 validation and repair, Unicode and ASCII trimming, byte-limited
 * cutting with a marker, character counting and padding, strict bounded decimal parsing, and
 * saturating duration arithmetic. Inputs sit at the edges: broken byte sequences, values one past
 * a bound, and the largest durations.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include "util/duration.hpp"

namespace tw {
namespace {

TEST(Utf8, ValidationAndRepair) {
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80"));
    // Each row breaks UTF-8 in a different way. The last is valid ASCII followed by a sequence cut
    // short.
    for (std::string bad : {"\xff", "\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xe2\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    // Each invalid byte is replaced by the three-byte UTF-8 encoding of U+FFFD, and valid text
    // passes through unchanged.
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
    // Padding counts characters, not display columns: two wide characters padded to 4 get two
    // spaces, and text longer than the width comes back unchanged.
    EXPECT_EQ(pad_right("日本", 4), "日本  ");
    EXPECT_EQ(pad_left("日", 3), "  日");
    EXPECT_EQ(pad_right("toolong", 3), "toolong");
}

TEST(UnsignedDecimal, DigitsWithAnOptionalPlusWithinTheBound) {
    struct Case {
        const char* text;
        std::uint64_t max;
        std::optional<std::uint64_t> expected;
    };
    // Only digits with at most one leading '+' are accepted. Spaces, '-', a hex prefix and empty
    // text are rejected, and so is any value above max, even when max is 0.
    const Case cases[] = {
        {"0", UINT64_MAX, 0},
        {"+42", UINT64_MAX, 42},
        {"007", UINT64_MAX, 7},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"4294967295", UINT32_MAX, UINT32_MAX},
        {"4294967296", UINT32_MAX, std::nullopt},
        {"1", 0, std::nullopt},
        {"", UINT64_MAX, std::nullopt},
        {"+", UINT64_MAX, std::nullopt},
        {"++1", UINT64_MAX, std::nullopt},
        {"-1", UINT64_MAX, std::nullopt},
        {" 1", UINT64_MAX, std::nullopt},
        {"1 ", UINT64_MAX, std::nullopt},
        {"0x10", UINT64_MAX, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_unsigned_decimal(c.text, c.max), c.expected) << c.text;
}

TEST(SaturatingDurations, NeverOverflow) {
    EXPECT_EQ(saturating_seconds(5), std::chrono::seconds(5));
    EXPECT_EQ(saturating_seconds(UINT64_MAX), Nanos::max());
    EXPECT_EQ(saturating_millis(UINT64_MAX), Nanos::max());
    EXPECT_EQ(saturating_add(Nanos::max(), Nanos(1)), Nanos::max());
    // -2 times INT64_MAX overflows negative, so it clamps to Nanos::min rather than wrapping.
    EXPECT_EQ(saturating_mul(Nanos(-2), INT64_MAX), Nanos::min());
    // Saturation also applies when adding to a steady_clock time point, which stops at the largest
    // representable offset.
    auto far = saturating_add(std::chrono::steady_clock::now(), Nanos::max());
    EXPECT_EQ(far.time_since_epoch(), Nanos::max());
}

}  // namespace
}  // namespace tw
