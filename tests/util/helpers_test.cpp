/*
 * Exercises the shared helpers: timestamp text, SHA-256 hex, wildcard matching, address
 * classification, duration text, path-pattern splitting, normalising and expansion, and the time-
 * and length-bounded ring buffer. Most tests are tables of exact inputs and outputs, so a change
 * in rounding, case folding or separator handling fails a named row. The expansion tests build
 * real files under a TempDir and sort what comes back, because directory listing order is not
 * defined.
 */
#include "util/helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/ring_buffer.hpp"
#include "platform/file_system.hpp"
#include "platform/paths.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono;

TEST(StorageTimestamp, SixDigitsTruncated) {
    UtcTime t = sys_days(2026y / 1 / 2) + 3h + 4min + 5s;
    // 1999ns is just under two microseconds, and truncation keeps only the first: .000001, not
    // .000002.
    EXPECT_EQ(storage_timestamp(t + 1999ns), "2026-01-02T03:04:05.000001Z");
    EXPECT_EQ(storage_timestamp(t), "2026-01-02T03:04:05.000000Z");
    // One nanosecond short of the next second still shows 05 seconds, so no rounding carries into
    // the seconds field.
    EXPECT_EQ(storage_timestamp(t + 999999999ns), "2026-01-02T03:04:05.999999Z");
}

TEST(PeopleTimes, WholeSecondsTowardThePast) {
    UtcTime t = sys_days(2026y / 1 / 2) + 3h + 4min + 5s + 999ms;
    EXPECT_EQ(utc_date_time(t, ' '), "2026-01-02 03:04:05");
    EXPECT_EQ(utc_time_of_day(t), "03:04:05");
    // Half a second before the epoch is floored to the last second of the previous day, not
    // truncated toward zero to 00:00:00.
    EXPECT_EQ(utc_time_of_day(sys_days(1970y / 1 / 1) - 500ms), "23:59:59");
}

TEST(Sha256Hex, KnownDigests) {
    // Besides the digest values, these rows pin the form: 64 lowercase hex characters, with empty
    // input allowed.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(WildcardMatch, Table) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // The rows cover ASCII-only case folding, '?' as exactly one byte, empty patterns, runs of
    // stars and separators compared literally, so '/' never matches '\\'.
    const Case cases[] = {
        {"*.LOG", "app.log", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*a*b", "xaxxb", true},
        {"ab*", "ab", true},
        {"", "x", false},
        {"", "", true},
        {"***", "", true},
        {"**", "anything", true},
        {"C:/x/*", "C:\\x\\y", false},
        {"c:\\X\\*", "C:\\x\\y", true},
        {"a*b", "a*xb", true},  // a literal '*' in the text does not pin the pattern's star
        {"*del *", "cmd /c del *.log", true},
        {"?", "\xc3\xa9", false},  // '?' is one byte, not one character
        {"??", "\xc3\xa9", true},
        {"\xc3\x89", "\xc3\xa9", false},  // only A-Z fold
        {"abc", "abcd", false},
        {"*c", "abcd", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

TEST(IsRemoteAddress, OnlyTheListedLocalTexts) {
    // Classification is by exact text: a trailing space, lower case or another spelling of
    // loopback all count as remote.
    for (const char* local : {"", "-", "::", "::1", "LOCAL", "0.0.0.0", "127.0.0.1"})
        EXPECT_FALSE(is_remote_address(local)) << local;
    for (const char* remote : {"127.0.0.1 ", "local", "localhost", "127.0.0.2", "::ffff:127.0.0.1", "10.1.2.3"})
        EXPECT_TRUE(is_remote_address(remote)) << remote;
}

TEST(FormatDuration, Table) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {59, "59s"}, {60, "1m 0s"}, {3599, "59m 59s"}, {3600, "1h 0m"}, {7322, "2h 2m"}, {-5, "-5s"}, {0, "0s"}};
    for (auto [s, text] : cases) EXPECT_EQ(format_duration(s), text) << s;
}

TEST(SplitPathPattern, WindowsRules) {
    using V = std::vector<std::string>;
    // A drive or UNC share and the root become separate leading components, with the root written
    // as "/". Empty and "." components are dropped, ".." is kept, and "\\\\srv\\share" stays one
    // component.
    EXPECT_EQ(split_path_pattern("C:\\Users\\*\\Desktop"), (V{"C:", "/", "Users", "*", "Desktop"}));
    EXPECT_EQ(split_path_pattern("C:/a//b/./c/"), (V{"C:", "/", "a", "b", "c"}));
    EXPECT_EQ(split_path_pattern(".\\a\\..\\*"), (V{".", "a", "..", "*"}));
    EXPECT_EQ(split_path_pattern("\\\\srv\\share\\x*"), (V{"\\\\srv\\share", "/", "x*"}));
    EXPECT_EQ(split_path_pattern("/home/*"), (V{"/", "home", "*"}));
}

TEST(ExpandPathPattern, ListsOnlyExistingMatches) {
    TempDir dir;
    auto root = dir.path().string();
    // The expansions below find these folders, so the test relies on write_file creating every
    // missing folder above each file.
    write_file(dir.path() / "Users/alice/Desktop/x", "");
    write_file(dir.path() / "Users/bob/Documents/x", "");
    write_file(dir.path() / "Users/carol/Desktop/y", "");

    // Takes its vector by value so a temporary result can be sorted and returned in one
    // expression.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // Results are in the system's own form (Windows: '\\' throughout).
    const auto native = platform::to_native_separators;
    EXPECT_EQ(sorted(expand_path_pattern(root + "/Users/*/Desktop")),
              (std::vector<std::string>{native(root + "/Users/alice/Desktop"), native(root + "/Users/carol/Desktop")}));
    // Plain components are compared by the file system: Windows ignores
    // their case, POSIX does not.
    const std::vector<std::string> other_case =
        platform::kWindowsPaths ? std::vector<std::string>{native(root + "/USERS/bob/Documents")} : std::vector<std::string>{};
    // "B?B" matches "bob" through wildcard case folding, while "USERS" is a plain component left
    // to the file system. On Windows the result keeps the pattern's own spelling, USERS.
    EXPECT_EQ(sorted(expand_path_pattern(root + "\\USERS\\B?B\\Documents")), other_case);
    EXPECT_EQ(sorted(expand_path_pattern(root + "/Users/B?B/Documents")),
              (std::vector<std::string>{native(root + "/Users/bob/Documents")}));
    EXPECT_TRUE(expand_path_pattern(root + "/missing/*/x").empty());
    EXPECT_TRUE(expand_path_pattern(root + "/not-there").empty());
    // A pattern with no wildcards is returned as the single path when it exists, and gives an
    // empty list when it does not.
    EXPECT_EQ(expand_path_pattern(root + "/Users"), (std::vector<std::string>{native(root + "/Users")}));
    // A NUL ended the path for the system calls: "Users\0x" was reported
    // as an existing path (the fuzzer's property: no result holds a NUL).
    EXPECT_TRUE(expand_path_pattern(root + std::string("/Users\0/x", 9)).empty());
    EXPECT_TRUE(expand_path_pattern(root + std::string("/Users/*/Desktop\0x", 18)).empty());
    // ".." after a wildcard takes the wildcard back: the parent, once.
    EXPECT_EQ(expand_path_pattern(root + "/Users/*/.."), (std::vector<std::string>{native(root + "/Users")}));
}

TEST(NormalizePathComponents, DotDotRemovesTheNameBefore) {
    using V = std::vector<std::string>;
    const std::pair<const char*, V> cases[] = {
        {"C:\\a\\*\\..\\..\\b", {"C:", "/", "b"}},
        {"/..\\..\\x", {"/", "x"}},  // the root is its own parent
        {"\\\\srv\\share\\..\\x", {"\\\\srv\\share", "/", "x"}},
        {"a/../..", {".."}},
        {"../*/../..", {"..", ".."}},
        {"C:a\\..\\..\\b", {"C:", "..", "b"}},
        {"*/..", {"."}},
        {"./*/../x", {".", "x"}},
    };
    for (const auto& [pattern, parts] : cases)
        EXPECT_EQ(normalize_path_components(split_path_pattern(pattern)), parts) << pattern;
}

// "*/.." after "*/.." multiplied the candidates by the size of the
// directory each time: /*/../*/../*/../* took 9-12 s and 560 MB. Patterns
// are normalised first and candidates kept once, so the work follows the
// matching entries.
TEST(ExpandPathPattern, WildcardThenDotDotCostsNothing) {
    TempDir dir;
    for (int i = 0; i < 40; ++i) write_file(dir.path() / ("d" + std::to_string(i)) / "f", "");
    const std::string root = dir.path().string();
    std::vector<std::string> found = expand_path_pattern(root + "/*/../*/../*/../*/../*");
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) expected.push_back(platform::to_native_separators(root + "/d" + std::to_string(i)));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    // The same reduction at the file system root: both patterns must give identical lists.
    EXPECT_EQ(expand_path_pattern("/*/../*/../*/../*"), expand_path_pattern("/*"));
}

struct Sample {
    UtcTime ts;
    int value;
};

TEST(RingBuffer, WindowAndLengthLimits) {
    const UtcTime t0 = sys_days(2026y / 1 / 1);
    // The length cap of 3 drops the oldest element on the fourth push, so values 1, 2 and 3
    // remain.
    RingBuffer<Sample> capped(900s, 3);
    for (int i = 0; i < 4; ++i) capped.push({t0 + seconds(i), i});
    ASSERT_EQ(capped.size(), 3u);
    EXPECT_EQ(capped.items().front().value, 1);

    RingBuffer<Sample> windowed(900s, 100);
    windowed.push({t0, 0});
    windowed.push({t0 + 1s, 1});
    windowed.push({t0 + 901s, 2});  // exactly at the cut-off the sample at t0+1s stays
    EXPECT_EQ(windowed.size(), 2u);
    // The cut-off is now 1802s - 900s = 902s, so both the 1s and the 901s samples are removed and
    // only value 3 remains.
    windowed.push({t0 + 1802s, 3});
    ASSERT_EQ(windowed.size(), 1u);
    EXPECT_EQ(windowed.items().front().value, 3);
}

}  // namespace
}  // namespace tw
