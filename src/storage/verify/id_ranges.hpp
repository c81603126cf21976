// The row ids of a table cut into ranges that readers side by side read
// one each, part of `verify`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tw {

struct IdRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// [low, high] cut into consecutive ranges of equal spans (the last one
// shorter where it reaches `high`): as many as give each `rows_per_range`
// ids at least, `most` at most, one at least. The first starts at `low`,
// the last ends at `high`. With `open_ends`, the first starts at the
// smallest id and the last ends at the largest, so every row is read by
// one of them, wherever its id lies.
inline std::vector<IdRange> id_ranges(std::int64_t low, std::int64_t high, std::uint64_t rows_per_range,
                                      std::size_t most, bool open_ends = false) {
    const std::uint64_t width = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    const std::uint64_t count = std::clamp<std::uint64_t>(width / rows_per_range + 1, 1, std::max<std::size_t>(1, most));
    const std::uint64_t span = width / count + 1;
    std::vector<IdRange> ranges;
    for (std::uint64_t p = 0; p < count; ++p) {
        const std::uint64_t start = static_cast<std::uint64_t>(low) + span * p;
        const bool final = p + 1 == count || static_cast<std::uint64_t>(high) - start < span;
        ranges.push_back(IdRange{static_cast<std::int64_t>(start),
                                 final ? high : static_cast<std::int64_t>(start + span - 1)});
        if (final) break;
    }
    if (open_ends) {
        ranges.front().first = std::numeric_limits<std::int64_t>::min();
        ranges.back().last = std::numeric_limits<std::int64_t>::max();
    }
    return ranges;
}

}  // namespace tw
