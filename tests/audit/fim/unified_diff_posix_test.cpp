// The diff checked against GNU diff and patch, the references, which are
// Linux programs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "audit/fim/unified_diff.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

// Random texts over a small vocabulary, so that lines repeat and the
// search has real choices to make.
std::string random_text(std::mt19937& rng, bool crlf) {
    static const char* words[] = {"alpha", "beta", "gamma", "delta", "", "key = value", "}"};
    std::uniform_int_distribution<int> count(0, 40), word(0, 6), coin(0, 9);
    std::string s;
    int n = count(rng);
    for (int i = 0; i < n; ++i) {
        s += words[word(rng)];
        s += (crlf && coin(rng) < 3) ? "\r\n" : "\n";
    }
    // Sometimes no final line ending. (Never a lone CR: patch reads lines
    // up to "\n" only, so a diff line ending in "\r" is not a line to it.)
    if (!s.empty() && coin(rng) == 0) {
        s.pop_back();
        if (!s.empty() && s.back() == '\r') s.pop_back();
    }
    if (coin(rng) == 0) s += "tail without ending";
    return s;
}

// Counts of "<" and ">" lines in a minimal normal-format diff.
std::pair<std::uint64_t, std::uint64_t> minimal_counts(const std::string& normal_diff) {
    std::uint64_t removed = 0, added = 0;
    std::istringstream in(normal_diff);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("< ", 0) == 0) ++removed;
        if (line.rfind("> ", 0) == 0) ++added;
    }
    return {added, removed};
}

// Applying the diff with GNU patch turns before into after, and the counts
// are those of a minimal diff.
TEST(UnifiedDiff, PatchAppliesTheDiffAndCountsAreMinimal) {
    TempDir dir;
    const auto old_file = dir.path() / "old.txt";
    const auto new_file = dir.path() / "new.txt";
    const auto diff_file = dir.path() / "change.diff";
    const auto out_file = dir.path() / "out.txt";
    std::mt19937 rng(20240611);
    int applied = 0;
    for (int round = 0; round < 60; ++round) {
        const std::string before = random_text(rng, round % 3 == 0);
        std::string after = before;
        // Mostly edits of the old text, sometimes an unrelated text.
        if (round % 5 == 0) {
            after = random_text(rng, round % 3 == 0);
        } else {
            std::mt19937 edit_rng(rng());
            std::istringstream in(before);
            std::string rebuilt;
            std::uniform_int_distribution<int> action(0, 9);
            for (std::string line; std::getline(in, line);) {
                int a = action(edit_rng);
                if (a == 0) continue;
                if (a == 1) rebuilt += "inserted\n";
                rebuilt += line + (in.eof() ? "" : "\n");
            }
            after = rebuilt;
        }
        SCOPED_TRACE("round " + std::to_string(round));
        DiffResult r = unified_diff(before, after, "old.txt");
        ASSERT_FALSE(r.truncated);
        write_file(old_file, before);
        write_file(new_file, after);
        auto normal = run_process({"/usr/bin/diff", "--minimal", old_file.string(), new_file.string()});
        auto [added, removed] = minimal_counts(normal.out);
        EXPECT_EQ(r.lines_added, added);
        EXPECT_EQ(r.lines_removed, removed);
        if (before == after) {
            EXPECT_EQ(r.text, "");
            continue;
        }
        write_file(diff_file, r.text);
        std::error_code ec;
        std::filesystem::remove(out_file, ec);
        auto p = run_process({"/usr/bin/patch", "--binary", "-s", "-o", out_file.string(),
                              old_file.string(), diff_file.string()});
        ASSERT_EQ(p.exit_code, 0) << p.out << p.err << "\n" << r.text;
        EXPECT_EQ(read_file(out_file), after) << r.text;
        ++applied;
    }
    EXPECT_GT(applied, 40);
}

}  // namespace
}  // namespace tw
