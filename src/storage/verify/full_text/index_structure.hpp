// The structure record of the full-text index: its segments, level by
// level, each with the pages it holds.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/verify/full_text/record_format.hpp"

namespace tw::full_text {

struct Segment {
    std::int64_t id = 0;
    std::int64_t first = 0;  // 0: every page of it was merged away already
    std::int64_t last = 0;
};

struct Structure {
    // The segments, newest first: level by level, and within a level the
    // last listed first.
    std::vector<Segment> newest_first;
    std::vector<bool> listed = std::vector<bool>(kMaxSegments + 1, false);
};

// The structure record: the levels, newest first, each with its segments
// oldest first. Holds it to what the module writes: each segment listed
// once, under an id the module uses, with pages that can exist, levels and
// counts that agree.
Structure read_structure(FullTextRecords& records);

}  // namespace tw::full_text
