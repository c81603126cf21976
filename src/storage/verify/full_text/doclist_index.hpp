// The doclist index of a long row list of the full-text index: the pages
// on which the list's rows begin, level by level.
#pragma once

#include <vector>

#include "storage/verify/full_text/record_view.hpp"

namespace tw::full_text {

// The doclist index of a row list that goes on from the last term of a
// page over later pages, read level by level as the module reads it, and
// held to the pages of that list on which a row begins: each named with
// its first row, in order, and nothing more. Each level's records are
// read in rising page order, each at most once.
class DoclistIndexCheck {
public:
    DoclistIndexCheck(FullTextRecords& records, std::int64_t segment, std::int64_t page) : segment_(segment) {
        levels_.reserve(kMaxDoclistIndexLevels);
        for (int level = 0;; ++level) {
            if (level >= kMaxDoclistIndexLevels) fail();
            Level& l = levels_.emplace_back(records, segment);
            l.data.require(doclist_index_id(segment, level, page));
            l.loaded = page;
            const std::uint8_t flags = l.data.byte(0);
            if (flags > 1) fail();
            step(l);
            if (flags == 0) break;  // the root
        }
        // Each level above names first the first record below it, with
        // that record's first row.
        for (std::size_t i = 1; i < levels_.size(); ++i)
            if (levels_[i].page != page || levels_[i].row != levels_[i - 1].row) fail();
    }

    // The next page of the list on which a row begins: `page`, beginning
    // with `row`.
    void expect(std::int64_t page, std::int64_t row) {
        const Level& l = levels_[0];
        if (l.at_end || l.page != page || l.row != row) fail();
        next_at(0);
    }

    // The list has ended.
    void finish() const {
        if (!levels_[0].at_end) fail();
    }

private:
    struct Level {
        Level(FullTextRecords& records, std::int64_t segment) : data(records, segment) {}
        RecordView data;
        std::int64_t loaded = 0;  // the page number of the record held
        std::int64_t offset = 0;  // 0: before the record's first entry
        bool at_end = false;
        std::int64_t page = 0;
        std::int64_t row = 0;
    };

    [[noreturn]] void fail() const { corrupt(segment_); }

    // The level's next entry: its page (one more than the last, plus one
    // for each zero byte before it: pages on which no row begins) and row.
    void step(Level& l) {
        const std::int64_t end = l.data.size();
        if (l.offset == 0) {
            l.offset = 1;
            const std::uint64_t page = l.data.varint(l.offset, end, kFieldBytes);
            const std::uint64_t row = l.data.varint(l.offset, end, kDoclistIndexVarintBytes);
            if (page > kMaxPage) fail();
            l.page = static_cast<std::int64_t>(page);
            l.row = static_cast<std::int64_t>(row);
            return;
        }
        std::int64_t at = l.offset;
        std::int64_t skipped = 0;
        while (at < end && l.data.byte(at) == 0) {
            ++at;
            ++skipped;
        }
        if (at == end) {
            l.at_end = true;
            return;
        }
        const std::uint64_t delta = l.data.varint(at, end, kDoclistIndexVarintBytes);
        l.page += skipped + 1;
        if (l.page > kMaxPage || !add_to_row(l.row, delta)) fail();
        l.offset = at;
    }

    void next_at(std::size_t level) {
        Level& l = levels_[level];
        step(l);
        if (!l.at_end || level + 1 >= levels_.size()) return;
        next_at(level + 1);
        const Level& up = levels_[level + 1];
        if (up.at_end) return;
        // The level above names this level's next record: a later one.
        if (up.page <= l.loaded) fail();
        l.data.require(doclist_index_id(segment_, static_cast<int>(level), up.page));
        if (l.data.byte(0) != 1) fail();
        l.loaded = up.page;
        l.offset = 0;
        l.at_end = false;
        step(l);
        if (l.row != up.row) fail();
    }

    std::int64_t segment_;
    std::vector<Level> levels_;
};

}  // namespace tw::full_text
