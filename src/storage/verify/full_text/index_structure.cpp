/*
 * Parses the full-text index's structure record and holds it to the module's limits, throwing
 * through corrupt() on any breach. After a four-byte cookie come the level count, the segment
 * count and a write counter. Each level then gives its merge count, its segment count and each
 * segment's id and first and last page. The result lists segments newest first, with each level's
 * segments reversed.
 */
#include "storage/verify/full_text/index_structure.hpp"

#include "storage/verify/full_text/record_view.hpp"

namespace tw::full_text {

Structure read_structure(FullTextRecords& records) {
    RecordView r(records, std::nullopt);
    r.require(kStructureId);
    const std::int64_t end = r.size();
    std::int64_t at = 4;  // a cookie that counts configuration changes
    const std::uint64_t levels = r.varint(at, end);
    std::uint64_t segments = r.varint(at, end);
    // Bounding both counts here caps the level loop at kMaxSegments turns before any level is
    // read.
    if (levels > kMaxSegments || segments > kMaxSegments) corrupt();
    (void)r.varint(at, end);  // write counter
    Structure out;
    std::vector<std::vector<Segment>> by_level;
    std::uint64_t previous_merge = 0;
    for (std::uint64_t level = 0; level < levels; ++level) {
        const std::uint64_t merge = r.varint(at, end);
        const std::uint64_t total = r.varint(at, end);
        if (total > segments || merge > total) corrupt();
        // The levels' totals must add up exactly to the header's count. For example, a header of 3
        // with levels of 2 and 1 leaves 0.
        segments -= total;
        std::vector<Segment>& list = by_level.emplace_back();
        for (std::uint64_t i = 0; i < total; ++i) {
            const std::uint64_t id = r.varint(at, end);
            const std::uint64_t first = r.varint(at, end);
            const std::uint64_t last = r.varint(at, end);
            // Clamped so that an id too large for int64 can still name the segment in the report.
            const auto named = static_cast<std::int64_t>(std::min<std::uint64_t>(id, INT64_MAX));
            // An id beyond those the module uses, or one listed twice, would
            // read another segment's records.
            if (id < 1 || id > kMaxSegments) corrupt(named);
            if (out.listed[id]) corrupt(named);
            out.listed[id] = true;
            // A first page of 0 marks a segment with no pages left, so its last page must be 0 as
            // well.
            if (first > kMaxPage || last > kMaxPage || last < first || (first == 0 && last != 0)) corrupt(named);
            list.push_back(Segment{named, static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)});
        }
        // When the level before has a nonzero merge count, this level may not be empty.
        if (level > 0 && previous_merge != 0 && total == 0) corrupt();
        if (level == levels - 1 && merge != 0) corrupt();
        previous_merge = merge;
    }
    if (segments != 0) corrupt();
    // Reversing each level's segments puts the last listed first.
    for (const auto& level : by_level)
        for (auto s = level.rbegin(); s != level.rend(); ++s) out.newest_first.push_back(*s);
    return out;
}

}  // namespace tw::full_text
