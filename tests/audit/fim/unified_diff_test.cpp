/*
 * Tests unified_diff, which renders a before and after text as a unified diff under "--- path
 * (before)" and "+++ path (after)" headers, with three lines of context around each change and
 * counts of added and removed lines. A table of cases fixes the hunk ranges, the merging of nearby
 * changes and the handling of LF, CR, CRLF and a missing final line ending. Further tests check
 * that the path goes into the headers unchanged, and that a rendering over 16384 bytes is cut at a
 * UTF-8 character boundary while the line counts stay whole. A last test checks that a costly
 * input still ends with counts that agree.
 */
#include "audit/fim/unified_diff.hpp"

#include <gtest/gtest.h>

#include <random>

#include "test_support.hpp"
#include "util/text.hpp"

namespace tw {
namespace {

// Builds "l{from}\n" through "l{to}\n"; for example (1, 3) gives "l1\nl2\nl3\n", and from > to
// gives an empty string.
std::string numbered_lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "l" + std::to_string(i) + "\n";
    return s;
}

// Lines 1..20 with the given line numbers replaced by "X{n}".
std::string with_changes(std::initializer_list<int> changed) {
    std::string s;
    for (int i = 1; i <= 20; ++i) {
        // A line number listed twice is simply hit once.
        bool hit = std::find(changed.begin(), changed.end(), i) != changed.end();
        s += (hit ? "X" : "l") + std::to_string(i) + "\n";
    }
    return s;
}

struct DiffCase {
    const char* name;
    std::string before;
    std::string after;
    // The two header lines are prepended only when body is non-empty, so equal inputs must give an
    // empty text and not a bare header.
    std::string body;  // the text after the two header lines; empty: no diff at all
    std::uint64_t added;
    std::uint64_t removed;
};

TEST(UnifiedDiff, RendersHunksRangesAndLineEndings) {
    const std::vector<DiffCase> cases = {
        {"equal texts", "a\nb\n", "a\nb\n", "", 0, 0},
        {"both empty", "", "", "", 0, 0},
        {"lines added to an empty file", "", "a\nb\nc\n", "@@ -0,0 +1,3 @@\n+a\n+b\n+c\n", 3, 0},
        {"one new line", "", "x\n", "@@ -0,0 +1 @@\n+x\n", 1, 0},
        {"file emptied", "a\nb\n", "", "@@ -1,2 +0,0 @@\n-a\n-b\n", 0, 2},
        {"replaced and appended", "a\nb\nc\nd\n", "a\nB\nc\nd\ne\n",
         "@@ -1,4 +1,5 @@\n a\n-b\n+B\n c\n d\n+e\n", 2, 1},
        {"last line lost its ending", "a\nb\n", "a\nb",
         "@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n", 1, 1},
        {"last line gained its ending", "a\nb", "a\nb\n",
         "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n", 1, 1},
        {"LF to CRLF changes every line", "a\nb\n", "a\r\nb\r\n",
         "@@ -1,2 +1,2 @@\n-a\n-b\n+a\r\n+b\r\n", 2, 2},
        {"lone CR ends a line", "a\rb\r", "a\rc\r", "@@ -1,2 +1,2 @@\n a\r-b\r+c\r", 1, 1},
        {"CR LF is one ending, not two", "a\r\nb\r\n", "a\r\nc\r\n",
         "@@ -1,2 +1,2 @@\n a\r\n-b\r\n+c\r\n", 1, 1},
        {"single old line at line 3", "a\nb\nc\n", "a\nb\nC\n", "@@ -1,3 +1,3 @@\n a\n b\n-c\n+C\n", 1, 1},
        {"removal in the middle keeps the line before", numbered_lines(1, 9),
         numbered_lines(1, 4) + numbered_lines(6, 9),
         "@@ -2,7 +2,6 @@\n l2\n l3\n l4\n-l5\n l6\n l7\n l8\n", 0, 1},
        {"insertion far from the start", numbered_lines(1, 10),
         numbered_lines(1, 8) + "new\n" + numbered_lines(9, 10),
         "@@ -6,5 +6,6 @@\n l6\n l7\n l8\n+new\n l9\n l10\n", 1, 0},
        {"insertion past the end of a long file", numbered_lines(1, 10), numbered_lines(1, 11),
         "@@ -8,3 +8,4 @@\n l8\n l9\n l10\n+l11\n", 1, 0},
        {"two changes six unchanged lines apart share a hunk", numbered_lines(1, 20),
         with_changes({5, 12}),
         "@@ -2,14 +2,14 @@\n l2\n l3\n l4\n-l5\n+X5\n l6\n l7\n l8\n l9\n l10\n l11\n-l12\n+X12\n"
         " l13\n l14\n l15\n",
         2, 2},
        {"seven unchanged lines apart form two hunks", numbered_lines(1, 20), with_changes({5, 13}),
         "@@ -2,7 +2,7 @@\n l2\n l3\n l4\n-l5\n+X5\n l6\n l7\n l8\n"
         "@@ -10,7 +10,7 @@\n l10\n l11\n l12\n-l13\n+X13\n l14\n l15\n l16\n",
         2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiffResult r = unified_diff(c.before, c.after, "f.txt");
        std::string expected =
            c.body.empty() ? "" : "--- f.txt (before)\n+++ f.txt (after)\n" + c.body;
        EXPECT_EQ(r.text, expected);
        EXPECT_EQ(r.lines_added, c.added);
        EXPECT_EQ(r.lines_removed, c.removed);
        // None of these renderings comes near the size cap.
        EXPECT_FALSE(r.truncated);
    }
}

TEST(UnifiedDiff, PathIsWrittenIntoTheHeaderAsItIs) {
    // Backslashes, a space, a dash and a non-ASCII letter all go into the header without quoting
    // or escaping.
    DiffResult r = unified_diff("", "x\n", "C:\\app\\my web.config – ü");
    EXPECT_EQ(r.text,
              "--- C:\\app\\my web.config – ü (before)\n+++ C:\\app\\my web.config – ü (after)\n"
              "@@ -0,0 +1 @@\n+x\n");
}

// The rendering of an all-new file made of `lines`, as the format defines it.
std::string all_added_rendering(const std::vector<std::string>& lines) {
    // Writes the count even for a single line, so it matches the real rendering only for two or
    // more lines.
    std::string s = "--- p (before)\n+++ p (after)\n@@ -0,0 +1," + std::to_string(lines.size()) + " @@\n";
    for (const auto& l : lines) s += "+" + l;
    return s;
}

TEST(UnifiedDiff, LongRenderingIsCutAtACharacterBoundaryWithTheCountsKept) {
    // 99 lines of 197 bytes and one of 350 (each with its "\n"), so the
    // rendering is exactly 20000 bytes.
    std::vector<std::string> lines(99, std::string(196, 'x') + "\n");
    lines.push_back(std::string(349, 'y') + "\n");
    std::string after;
    for (const auto& l : lines) after += l;
    const std::string full = all_added_rendering(lines);
    ASSERT_EQ(full.size(), 20000u);

    DiffResult r = unified_diff("", after, "p");
    EXPECT_TRUE(r.truncated);
    // The kept part is exactly 16384 bytes here because all the text is ASCII. The marker follows
    // it and reports 20000 - 16384 = 3616 dropped bytes.
    EXPECT_EQ(r.text, full.substr(0, 16384) + "\u2026[truncated 3616 bytes]");
    // The counts come from the whole diff, not from the part that is shown.
    EXPECT_EQ(r.lines_added, 100u);
    EXPECT_EQ(r.lines_removed, 0u);

    // Three-byte characters: the cut moves back to the start of the one
    // that straddles the limit, and the count grows by what moved.
    std::vector<std::string> wide(600, "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\n");
    std::string wide_after;
    for (const auto& l : wide) wide_after += l;
    const std::string wide_full = all_added_rendering(wide);
    // With a 47-byte header and 32-byte lines, byte 16384 lands on the second byte of a euro sign,
    // so keep is 16383. The assert guards that the limit really falls inside a character.
    const std::size_t keep = floor_char_boundary(wide_full, 16384);
    ASSERT_LT(keep, 16384u);
    DiffResult w = unified_diff("", wide_after, "p");
    EXPECT_TRUE(w.truncated);
    EXPECT_EQ(w.text, wide_full.substr(0, keep) + "\u2026[truncated " +
                          std::to_string(wide_full.size() - keep) + " bytes]");
    // Both the cut and the appended marker leave the text valid UTF-8.
    EXPECT_TRUE(is_valid_utf8(w.text));
}

TEST(UnifiedDiff, RenderingOfExactlyTheCapIsKept) {
    std::vector<std::string> lines;
    std::string after;
    // Header 47 bytes + 163 lines of 100 bytes ("+" + 98 + "\n") + tail.
    const std::string head = "--- p (before)\n+++ p (after)\n@@ -0,0 +1,164 @@\n";
    // 16384 - 47 - 16300 leaves 37 bytes for the last line.
    std::size_t rest = 16384 - head.size() - 163 * 100;
    for (int i = 0; i < 163; ++i) lines.push_back(std::string(98, 'a') + "\n");
    // Two bytes are left for the line's "+" and "\n", so the rendering lands exactly on the cap.
    lines.push_back(std::string(rest - 2, 'b') + "\n");
    for (const auto& l : lines) after += l;
    DiffResult r = unified_diff("", after, "p");
    EXPECT_EQ(r.text.size(), 16384u);
    // The cut applies only to renderings longer than the cap, not to one that equals it.
    EXPECT_FALSE(r.truncated);
}

// Two long texts of few distinct lines in different orders: the search
// stops at its cost bound instead of running for minutes, and the result
// is still a correct script (every line accounted for).
TEST(UnifiedDiff, HostileInputStaysBoundedAndConsistent) {
    // The fixed seed makes the two random texts the same on every run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 1);
    std::string before, after;
    for (int i = 0; i < 40000; ++i) before += pick(rng) ? "a\n" : "b\n";
    for (int i = 0; i < 40000; ++i) after += pick(rng) ? "a\n" : "b\n";
    DiffResult r = unified_diff(before, after, "p");
    EXPECT_TRUE(r.truncated);
    // Kept lines are before minus removed and after minus added; with 40000 lines on each side,
    // this means the added and removed counts are equal.
    EXPECT_EQ(40000 - r.lines_removed, 40000 - r.lines_added);  // the kept lines pair up
    EXPECT_GT(r.lines_added, 0u);
}

}  // namespace
}  // namespace tw
