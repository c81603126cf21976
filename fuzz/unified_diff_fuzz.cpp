// The line diff: for any two texts the rendered diff, applied to the old
// text, gives the new one; its hunk headers and counts agree with its
// lines; a capped diff stays within the cap.
//
// Input: the old text, a NUL byte, the new text.
#include <charconv>
#include <string>
#include <vector>

#include "audit/fim/unified_diff.hpp"
#include "fuzz_support.hpp"
#include "util/text.hpp"

namespace {

using namespace tw;

// The path given to unified_diff; both header lines must repeat it exactly, backslashes included.
constexpr std::string_view kPath = "C:\\app\\web.config";
// A line of its own after a hunk line whose text had no final newline; apply takes that newline
// off the entry before it.
constexpr std::string_view kNoNewline = "\\ No newline at end of file\n";

// Lines end after "\n", "\r\n" or a lone "\r", and keep their ending.
std::vector<std::string_view> lines_of(std::string_view text) {
    // Lines are split the way the diff is read, so old lines and hunk lines compare byte for byte,
    // endings included; for example "a\r\nb\rc" gives "a\r\n", "b\r" and "c".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '\r' followed by '\n' does not end the line; the '\n' after it does.
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            lines.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    // Text after the last ending becomes a final line without one; empty text gives no lines.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// "-3,7" or "+5": the first line and the count (1 when not written).
bool read_range(std::string_view text, char sign, std::size_t& first, std::size_t& count) {
    if (text.empty() || text.front() != sign) return false;
    text.remove_prefix(1);
    const auto comma = text.find(',');
    const auto number = [](std::string_view s, std::size_t& out) {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return !s.empty() && ec == std::errc() && end == s.data() + s.size();
    };
    // Preset so that "+5" reads as first 5, count 1; "-3,7" gives first 3, count 7.
    count = 1;
    // from_chars takes no sign, so the sign must be the single leading character, and every number
    // must use up its whole piece.
    if (comma == std::string_view::npos) return number(text, first);
    return number(text.substr(0, comma), first) && number(text.substr(comma + 1), count);
}

// One hunk line: its mark (' ', '-' or '+') and its text after the mark, ending included.
struct Entry {
    char mark;
    std::string line;
};

// Applies the rendered diff to `before`; fails the run on any mismatch.
std::string apply(std::string_view before, const DiffResult& diff) {
    const auto old_lines = lines_of(before);
    const auto diff_lines = lines_of(diff.text);
    // The two header lines and at least one hunk header.
    fuzz::require(diff_lines.size() >= 3, "a diff without header and hunk", diff.text);
    fuzz::require(diff_lines[0] == "--- " + std::string(kPath) + " (before)\n" &&
                      diff_lines[1] == "+++ " + std::string(kPath) + " (after)\n",
                  "bad header lines", diff.text);
    std::string result;
    std::size_t next_old = 0;  // index of the next old line not yet copied
    std::uint64_t added = 0, removed = 0;
    std::size_t i = 2;
    while (i < diff_lines.size()) {
        const std::string_view header = diff_lines[i++];
        fuzz::require(header.starts_with("@@ ") && header.ends_with(" @@\n"), "bad hunk header", header);
        // Strips "@@ " and " @@\n" (3 + 4 bytes), leaving something like "-3,2 +3,4".
        const auto middle = header.substr(3, header.size() - 7);
        const auto blank = middle.find(' ');
        std::size_t old_first = 0, old_count = 0, new_first = 0, new_count = 0;
        fuzz::require(blank != std::string_view::npos &&
                          read_range(middle.substr(0, blank), '-', old_first, old_count) &&
                          read_range(middle.substr(blank + 1), '+', new_first, new_count),
                      "unreadable hunk header", header);
        std::vector<Entry> entries;
        // A hunk's lines run up to the next "@@ " line or the end of the diff.
        while (i < diff_lines.size() && !diff_lines[i].starts_with("@@ ")) {
            const std::string_view line = diff_lines[i++];
            if (line == kNoNewline) {
                // The mark must follow an entry that still ends in '\n'.
                fuzz::require(!entries.empty() && entries.back().line.ends_with('\n'), "misplaced no-newline mark");
                entries.back().line.pop_back();
                continue;
            }
            // A mark and at least one byte, since each line has text or an ending.
            fuzz::require(line.size() >= 2 && (line[0] == ' ' || line[0] == '-' || line[0] == '+'),
                          "bad hunk line", line);
            entries.push_back({line[0], std::string(line.substr(1))});
        }
        // Old lines count from 1, but a hunk with no old lines names the line after which it
        // inserts, so "-3,0" inserts at index 3 while "-3,2" starts at index 2; "-0,0" inserts at
        // the start.
        const std::size_t start = old_count == 0 ? old_first : old_first - 1;
        fuzz::require(old_count == 0 || old_first >= 1, "hunk starts at line 0", header);
        // Hunks must come in order and never reach back over lines already copied.
        fuzz::require(start >= next_old && start <= old_lines.size(), "hunks out of order", header);
        // Old lines between hunks pass through unchanged.
        for (; next_old < start; ++next_old) result += old_lines[next_old];
        std::size_t old_seen = 0, new_seen = 0;
        for (const Entry& e : entries) {
            // Context and removed lines use up the next old line and must equal it; context and
            // added lines go into the result.
            if (e.mark != '+') {
                fuzz::require(next_old < old_lines.size() && old_lines[next_old] == e.line,
                              "a context or removed line is not the old line", e.line);
                ++next_old;
                ++old_seen;
            }
            if (e.mark != '-') {
                result += e.line;
                ++new_seen;
            }
            added += e.mark == '+';
            removed += e.mark == '-';
        }
        // A hunk's lines must match the counts in its header.
        fuzz::require(old_seen == old_count && new_seen == new_count, "hunk header counts disagree", header);
    }
    // Old lines after the last hunk are kept as they are.
    for (; next_old < old_lines.size(); ++next_old) result += old_lines[next_old];
    // The totals over all hunks must equal the counts the diff reports.
    fuzz::require(added == diff.lines_added && removed == diff.lines_removed, "line counts disagree");
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is cut at its first NUL only; without one the new text is empty.
    const auto parts = fuzz::split_input(fuzz::as_text(data, size), '\0', 2);
    const std::string_view before = parts[0];
    const std::string_view after = parts.size() > 1 ? parts[1] : std::string_view();
    const DiffResult diff = unified_diff(before, after, kPath);
    if (diff.truncated) {
        // A capped diff is not applied; its text may go at most 40 bytes past kDiffTextCap, and it
        // must split no character when both texts are valid UTF-8.
        fuzz::require(diff.text.size() <= kDiffTextCap + 40, "a capped diff is longer than the cap");
        if (is_valid_utf8(before) && is_valid_utf8(after))
            fuzz::require(is_valid_utf8(diff.text), "a capped diff split a character");
        return 0;
    }
    // Equal texts must give no diff at all; apply would reject an empty one, since it needs the
    // header lines.
    if (before == after) {
        fuzz::require(diff.text.empty() && diff.lines_added == 0 && diff.lines_removed == 0,
                      "equal texts gave a diff", diff.text);
        return 0;
    }
    fuzz::require(apply(before, diff) == after, "the diff does not turn the old text into the new one", diff.text);
    return 0;
}
