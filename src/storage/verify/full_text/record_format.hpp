// The form of the full-text module's stored records, as far as the reader
// of the index needs it: the ids of the records, the limits the module
// keeps to, and its varints.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "storage/verify/full_text/full_text_records.hpp"

namespace tw::full_text {

// Record ids of the data table.
inline constexpr std::int64_t kTotalsId = 1;
inline constexpr std::int64_t kStructureId = 10;

// A record's id: the segment, whether it belongs to a doclist index (the
// index of a long row list), that index's level and the page number, from
// the high bits down.
inline constexpr int kPageBits = 31;
inline constexpr int kHeightBits = 5;
inline constexpr int kMaxDoclistIndexLevels = 1 << kHeightBits;
inline constexpr int kSegmentShift = kPageBits + kHeightBits + 1;

// The module allows no more segments than this, and gives a new segment
// the lowest id no other segment has: ids run from 1 to this. (A larger id
// would not fit beside the page number in a record id.)
inline constexpr std::int64_t kMaxSegments = 2000;
// Page numbers are 31-bit numbers.
inline constexpr std::int64_t kMaxPage = 0x7FFFFFFF;
// The term table's page column is read as a 32-bit integer.
inline constexpr std::int64_t kMaxTermTablePage = INT32_MAX;
// Sizes, offsets and positions are 32-bit fields, read as at most five
// bytes; the module uses them as 31-bit numbers.
inline constexpr int kFieldBytes = 5;
inline constexpr std::uint64_t kMaxField = 0x7FFFFFFF;
// The varints of a doclist index are also read backwards (walking down
// from the highest row), which finds where one begins only when none of
// them takes the nine-byte form.
inline constexpr int kDoclistIndexVarintBytes = 8;

// How much of a record the reader holds at a time, in each of two windows.
inline constexpr std::int64_t kWindowBytes = 8192;
inline constexpr int kMaxVarintBytes = 9;

inline std::int64_t leaf_id(std::int64_t segment, std::int64_t page) { return (segment << kSegmentShift) + page; }

inline std::int64_t doclist_index_id(std::int64_t segment, int level, std::int64_t page) {
    return (segment << kSegmentShift) + (std::int64_t{1} << (kPageBits + kHeightBits)) +
           (std::int64_t{level} << kPageBits) + page;
}

[[noreturn]] inline void corrupt(std::optional<std::int64_t> segment = std::nullopt) { throw FullTextIndexCorrupt(segment); }

// Decodes the varint at `bytes` (SQLite's: 7 bits a byte, high bit set
// while more follow, a ninth byte giving 8); the bytes it takes, or 0 when
// it does not end within `count`.
inline int decode_varint(const std::uint8_t* bytes, std::int64_t count, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < kMaxVarintBytes; ++i) {
        if (i >= count) return 0;
        const std::uint8_t b = bytes[i];
        if (i == kMaxVarintBytes - 1) {
            value = (value << 8) | b;
            return kMaxVarintBytes;
        }
        value = (value << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) return i + 1;
    }
    return 0;
}

// `row` plus `delta` as a larger row id; false when it would pass the
// largest row id.
inline bool add_to_row(std::int64_t& row, std::uint64_t delta) {
    const std::uint64_t headroom = static_cast<std::uint64_t>(INT64_MAX) - static_cast<std::uint64_t>(row);
    if (delta == 0 || delta > headroom) return false;
    row = static_cast<std::int64_t>(static_cast<std::uint64_t>(row) + delta);
    return true;
}

inline int compare_terms(std::string_view a, std::string_view b) {
    const int res = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (res != 0) return res;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace tw::full_text
