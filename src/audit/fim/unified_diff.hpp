// Line diff of two texts in the unified format, with a header naming the
// file: what a file event stores as its "diff" detail and what the `diff`
// command prints. Lines keep their own endings ("\n", "\r\n" or a lone
// "\r"), hunks carry three lines of context, and the rendered text is
// capped at 16384 bytes. A pure function of its inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

struct DiffResult {
    std::string text;  // empty when no line differs
    std::uint64_t lines_added = 0;
    std::uint64_t lines_removed = 0;
    bool truncated = false;  // the rendering was longer than the cap and was cut

    bool operator==(const DiffResult&) const = default;
};

// Largest rendered diff kept; a longer one is cut at a character boundary
// and followed by "…[truncated N bytes]".
inline constexpr std::size_t kDiffTextCap = 16384;

// Compares `before` with `after` line by line. `path` only names the file
// in the header lines "--- {path} (before)" and "+++ {path} (after)".
// The edit script is a shortest one except for pathological inputs, where
// the search stops at a cost bound and takes the best split it found, so
// the work stays bounded; every result applies cleanly as a patch.
DiffResult unified_diff(std::string_view before, std::string_view after, std::string_view path);

}  // namespace tw
