#include "audit/fim/unified_diff.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <unordered_map>
#include <vector>

#include "util/text.hpp"

namespace tw {

namespace {

using Offset = std::ptrdiff_t;

constexpr std::size_t kContextLines = 3;

// A line ends after "\n", after "\r\n" (one ending) or after a lone "\r";
// each line keeps its ending. An empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t end;
        if (text[i] == '\n') {
            end = i + 1;
        } else if (text[i] == '\r') {
            end = (i + 1 < text.size() && text[i + 1] == '\n') ? i + 2 : i + 1;
        } else {
            continue;
        }
        lines.push_back(text.substr(start, end - start));
        start = end;
        i = end - 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Linear-space Myers search (forward and backward passes meeting on the
// middle snake, then the two halves in turn) over two sequences of line
// numbers. It marks which elements of each side are not part of the
// common subsequence. Past a cost bound the search takes the furthest
// point reached so far as its split, which keeps hostile inputs (long
// texts of few distinct, shuffled lines) from taking minutes.
class MyersSearch {
public:
    MyersSearch(const std::vector<std::uint32_t>& xs, const std::vector<std::uint32_t>& ys,
                std::vector<char>& x_changed, std::vector<char>& y_changed)
        : xv_(xs), yv_(ys), x_changed_(x_changed), y_changed_(y_changed) {
        Offset n = static_cast<Offset>(xs.size());
        Offset m = static_cast<Offset>(ys.size());
        diagonals_.assign(2 * static_cast<std::size_t>(n + m + 3), 0);
        fd_ = diagonals_.data() + m + 1;
        bd_ = diagonals_.data() + (n + m + 3) + m + 1;
        too_expensive_ = 1;
        for (Offset d = n + m + 3; d != 0; d >>= 2) too_expensive_ <<= 1;
        too_expensive_ = std::max<Offset>(kMinCostBound, too_expensive_);
    }

    void run() {
        struct Task {
            Offset xoff, xlim, yoff, ylim;
            bool minimal;
        };
        // An explicit stack: heuristic splits can be lopsided, and the
        // depth of a recursion would then grow with the input.
        std::vector<Task> tasks{{0, static_cast<Offset>(xv_.size()), 0,
                                 static_cast<Offset>(yv_.size()), false}};
        while (!tasks.empty()) {
            Task t = tasks.back();
            tasks.pop_back();
            while (t.xoff < t.xlim && t.yoff < t.ylim && xv_[t.xoff] == yv_[t.yoff]) {
                ++t.xoff;
                ++t.yoff;
            }
            while (t.xoff < t.xlim && t.yoff < t.ylim && xv_[t.xlim - 1] == yv_[t.ylim - 1]) {
                --t.xlim;
                --t.ylim;
            }
            if (t.xoff == t.xlim) {
                for (Offset y = t.yoff; y < t.ylim; ++y) y_changed_[y] = 1;
            } else if (t.yoff == t.ylim) {
                for (Offset x = t.xoff; x < t.xlim; ++x) x_changed_[x] = 1;
            } else {
                Split s = split(t.xoff, t.xlim, t.yoff, t.ylim, t.minimal);
                tasks.push_back({s.xmid, t.xlim, s.ymid, t.ylim, s.hi_minimal});
                tasks.push_back({t.xoff, s.xmid, t.yoff, s.ymid, s.lo_minimal});
            }
        }
    }

private:
    static constexpr Offset kMinCostBound = 4096;

    struct Split {
        Offset xmid, ymid;
        bool lo_minimal, hi_minimal;  // whether each half must be searched exactly
    };

    // The middle snake of the box [xoff, xlim) x [yoff, ylim), whose
    // corners are known to differ.
    Split split(Offset xoff, Offset xlim, Offset yoff, Offset ylim, bool find_minimal) {
        Offset* const fd = fd_;
        Offset* const bd = bd_;
        const Offset dmin = xoff - ylim;
        const Offset dmax = xlim - yoff;
        const Offset fmid = xoff - yoff;
        const Offset bmid = xlim - ylim;
        Offset fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        const bool odd = ((fmid - bmid) & 1) != 0;
        fd[fmid] = xoff;
        bd[bmid] = xlim;

        for (Offset cost = 1;; ++cost) {
            if (fmin > dmin)
                fd[--fmin - 1] = -1;
            else
                ++fmin;
            if (fmax < dmax)
                fd[++fmax + 1] = -1;
            else
                --fmax;
            for (Offset d = fmax; d >= fmin; d -= 2) {
                Offset tlo = fd[d - 1], thi = fd[d + 1];
                Offset x = tlo < thi ? thi : tlo + 1;
                Offset y = x - d;
                while (x < xlim && y < ylim && xv_[x] == yv_[y]) {
                    ++x;
                    ++y;
                }
                fd[d] = x;
                if (odd && bmin <= d && d <= bmax && bd[d] <= x) return {x, y, true, true};
            }

            if (bmin > dmin)
                bd[--bmin - 1] = std::numeric_limits<Offset>::max();
            else
                ++bmin;
            if (bmax < dmax)
                bd[++bmax + 1] = std::numeric_limits<Offset>::max();
            else
                --bmax;
            for (Offset d = bmax; d >= bmin; d -= 2) {
                Offset tlo = bd[d - 1], thi = bd[d + 1];
                Offset x = tlo < thi ? tlo : thi - 1;
                Offset y = x - d;
                while (xoff < x && yoff < y && xv_[x - 1] == yv_[y - 1]) {
                    --x;
                    --y;
                }
                bd[d] = x;
                if (!odd && fmin <= d && d <= fmax && x <= fd[d]) return {x, y, true, true};
            }

            if (find_minimal || cost < too_expensive_) continue;

            // Too expensive: split at whichever pass got further.
            Offset fxybest = -1, fxbest = xoff;
            for (Offset d = fmax; d >= fmin; d -= 2) {
                Offset x = std::min(fd[d], xlim);
                Offset y = x - d;
                if (ylim < y) {
                    x = ylim + d;
                    y = ylim;
                }
                if (fxybest < x + y) {
                    fxybest = x + y;
                    fxbest = x;
                }
            }
            Offset bxybest = std::numeric_limits<Offset>::max(), bxbest = xlim;
            for (Offset d = bmax; d >= bmin; d -= 2) {
                Offset x = std::max(xoff, bd[d]);
                Offset y = x - d;
                if (y < yoff) {
                    x = yoff + d;
                    y = yoff;
                }
                if (x + y < bxybest) {
                    bxybest = x + y;
                    bxbest = x;
                }
            }
            if ((xlim + ylim) - bxybest < fxybest - (xoff + yoff))
                return {fxbest, fxybest - fxbest, true, false};
            return {bxbest, bxybest - bxbest, false, true};
        }
    }

    const std::vector<std::uint32_t>& xv_;
    const std::vector<std::uint32_t>& yv_;
    std::vector<char>& x_changed_;
    std::vector<char>& y_changed_;
    std::vector<Offset> diagonals_;
    Offset* fd_ = nullptr;
    Offset* bd_ = nullptr;
    Offset too_expensive_ = 0;
};

struct ChangeMarks {
    std::vector<char> removed;  // per old line
    std::vector<char> added;    // per new line
};

// Which old lines are removed and which new lines added. Lines are first
// numbered (equal text and ending, equal number); a line that occurs on
// one side only can never be paired, so it is marked at once and left out
// of the search, which then works on the shorter sequences.
ChangeMarks compare_lines(const std::vector<std::string_view>& old_lines,
                          const std::vector<std::string_view>& new_lines) {
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    numbers.reserve(old_lines.size() + new_lines.size());
    std::vector<std::uint32_t> old_ids, new_ids;
    old_ids.reserve(old_lines.size());
    new_ids.reserve(new_lines.size());
    for (auto line : old_lines)
        old_ids.push_back(numbers.try_emplace(line, numbers.size()).first->second);
    for (auto line : new_lines)
        new_ids.push_back(numbers.try_emplace(line, numbers.size()).first->second);

    std::vector<char> in_old(numbers.size(), 0), in_new(numbers.size(), 0);
    for (auto id : old_ids) in_old[id] = 1;
    for (auto id : new_ids) in_new[id] = 1;

    ChangeMarks marks{std::vector<char>(old_ids.size(), 0), std::vector<char>(new_ids.size(), 0)};
    // The lines of one side that the other side has too, with their
    // positions; the others are marked changed.
    auto pairable = [](const std::vector<std::uint32_t>& ids, const std::vector<char>& in_other,
                       std::vector<char>& changed, std::vector<std::uint32_t>& kept,
                       std::vector<std::size_t>& index) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (in_other[ids[i]]) {
                kept.push_back(ids[i]);
                index.push_back(i);
            } else {
                changed[i] = 1;
            }
        }
    };
    std::vector<std::uint32_t> xs, ys;
    std::vector<std::size_t> x_index, y_index;
    pairable(old_ids, in_new, marks.removed, xs, x_index);
    pairable(new_ids, in_old, marks.added, ys, y_index);

    std::vector<char> x_changed(xs.size(), 0), y_changed(ys.size(), 0);
    MyersSearch(xs, ys, x_changed, y_changed).run();
    for (std::size_t k = 0; k < xs.size(); ++k)
        if (x_changed[k]) marks.removed[x_index[k]] = 1;
    for (std::size_t k = 0; k < ys.size(); ++k)
        if (y_changed[k]) marks.added[y_index[k]] = 1;
    return marks;
}

struct Op {
    char mark;            // ' ', '-' or '+'
    std::size_t old_pos;  // old lines before this one
    std::size_t new_pos;  // new lines before this one
};

// The edit script in text order; within a replaced block the removed
// lines come before the added ones.
std::vector<Op> edit_script(const ChangeMarks& marks) {
    std::vector<Op> ops;
    std::size_t i = 0, j = 0;
    const std::size_t n = marks.removed.size(), m = marks.added.size();
    ops.reserve(n + m);
    while (i < n || j < m) {
        if (i < n && marks.removed[i]) {
            ops.push_back({'-', i, j});
            ++i;
        } else if (j < m && marks.added[j]) {
            ops.push_back({'+', i, j});
            ++j;
        } else {
            ops.push_back({' ', i, j});
            ++i;
            ++j;
        }
    }
    return ops;
}

// "N" for one line, "N,C" otherwise, and "P,0" for an empty range with P
// the number of the line before it.
void append_range(std::string& out, std::size_t before, std::size_t count) {
    if (count == 1) {
        out += std::to_string(before + 1);
    } else {
        out += std::to_string(count == 0 ? before : before + 1);
        out += ',';
        out += std::to_string(count);
    }
}

void append_line(std::string& out, char mark, std::string_view line) {
    out += mark;
    out += line;
    char last = line.back();
    if (last != '\n' && last != '\r') out += "\n\\ No newline at end of file\n";
}

}  // namespace

DiffResult unified_diff(std::string_view before, std::string_view after, std::string_view path) {
    const auto old_lines = split_lines(before);
    const auto new_lines = split_lines(after);
    const std::vector<Op> ops = edit_script(compare_lines(old_lines, new_lines));

    DiffResult result;
    for (const Op& op : ops) {
        if (op.mark == '-') ++result.lines_removed;
        if (op.mark == '+') ++result.lines_added;
    }

    std::string text;
    const std::size_t n = ops.size();
    std::size_t i = 0;
    for (;;) {
        while (i < n && ops[i].mark == ' ') ++i;
        if (i == n) break;
        const std::size_t begin = i >= kContextLines ? i - kContextLines : 0;
        std::size_t last_change = i;
        std::size_t j = i + 1;
        while (j < n) {
            if (ops[j].mark != ' ') {
                last_change = j++;
                continue;
            }
            std::size_t run_end = j;
            while (run_end < n && ops[run_end].mark == ' ') ++run_end;
            if (run_end == n || run_end - j > 2 * kContextLines) break;
            j = run_end;
        }
        const std::size_t end = std::min(n, last_change + 1 + kContextLines);

        std::size_t old_count = 0, new_count = 0;
        for (std::size_t k = begin; k < end; ++k) {
            if (ops[k].mark != '+') ++old_count;
            if (ops[k].mark != '-') ++new_count;
        }
        if (text.empty()) {
            text += "--- ";
            text += path;
            text += " (before)\n+++ ";
            text += path;
            text += " (after)\n";
        }
        text += "@@ -";
        append_range(text, ops[begin].old_pos, old_count);
        text += " +";
        append_range(text, ops[begin].new_pos, new_count);
        text += " @@\n";
        for (std::size_t k = begin; k < end; ++k) {
            const Op& op = ops[k];
            append_line(text, op.mark, op.mark == '+' ? new_lines[op.new_pos] : old_lines[op.old_pos]);
        }
        i = end;
    }

    if (text.size() > kDiffTextCap) {
        result.text = cut_with_marker(text, kDiffTextCap);
        result.truncated = true;
    } else {
        result.text = std::move(text);
    }
    return result;
}

}  // namespace tw
