// The leaf pages of one segment of the full-text index, read entry by
// entry.
#pragma once

#include <optional>
#include <string>

#include "storage/verify/full_text/doclist_index.hpp"
#include "storage/verify/full_text/position_list.hpp"
#include "storage/verify/full_text/record_view.hpp"
#include "storage/verify/full_text/term_table.hpp"

namespace tw::full_text {

// Reads one segment's entries in order: term by term, and within a term
// row by row, each with its position list. Holds the leaves to the form
// the module writes:
//  - a leaf's header gives the offset of the first row id that begins the
//    page's entries (0 when they begin with a term or a page holds only
//    positions) and the end of its entries, after which come the offsets
//    of the terms that begin on it, rising;
//  - the first page begins with a term; each term follows the one before
//    it in rising order and is followed by at least one row, each row
//    followed by the size of its position list and the list;
//  - a list that does not end on its page goes on at the start of the
//    next pages, those it fills holding no row and no term;
//  - the entries of a page end exactly where its next term begins, and
//    the last page's exactly at its end.
class SegmentReader {
public:
    // `walk`: the term table to check against the terms (and through it
    // the doclist indexes), or none.
    SegmentReader(FullTextRecords& records, const Segment& segment, const FullTextIndexShape& shape,
                  TermTableWalk* walk)
        : records_(records), segment_(segment), max_term_bytes_(shape.max_term_bytes), walk_(walk),
          leaf_(records, segment.id) {
        if (segment_.first == 0) {
            finish();
            return;
        }
        enter_page(segment_.first);
        at_ = 4;
        page_start_ = true;
        read_to_entry();
    }

    bool at_end() const { return at_end_; }
    std::int64_t segment() const { return segment_.id; }
    const std::string& term() const { return term_; }
    std::int64_t row() const { return row_; }

    // Moves past the current entry's positions, handing them to
    // `positions` when given, to the next entry.
    void next(PositionList* positions) {
        std::int64_t remaining = positions_;
        bool crossed = false;
        while (true) {
            const std::int64_t here = std::min(remaining, end_ - at_);
            if (positions) leaf_.pieces(at_, here, [&](const std::uint8_t* p, std::int64_t n) { positions->add(p, n); });
            at_ += here;
            remaining -= here;
            if (remaining == 0) break;
            // The list goes on at the start of the next page.
            if (next_term_ >= 0) fail();  // a term begins inside it
            enter_page(page_ + 1);
            at_ = 4;
            crossed = true;
            if (remaining > end_ - at_ && (rowid_offset_ != 0 || next_term_ >= 0)) fail();
        }
        if (positions) positions->end();
        page_start_ = crossed;
        read_to_entry();
    }

private:
    [[noreturn]] void fail() const { corrupt(segment_.id); }

    void enter_page(std::int64_t page) {
        if (page > segment_.last) fail();
        page_ = page;
        leaf_.require(leaf_id(segment_.id, page));
        if (leaf_.size() < 4) fail();
        rowid_offset_ = leaf_.u16(0);
        end_ = leaf_.u16(2);
        if (end_ <= 4 || end_ > leaf_.size()) fail();
        index_at_ = end_;
        terms_on_page_ = 0;
        last_term_offset_ = 0;
        read_term_offset();
    }

    // The offset of the next term that begins on the page (the first one
    // as it is, the others as increments), or -1 when none is left.
    void read_term_offset() {
        if (index_at_ >= leaf_.size()) {
            next_term_ = -1;
            return;
        }
        const std::uint64_t value = leaf_.varint(index_at_, leaf_.size(), kFieldBytes);
        if (terms_on_page_ > 0 && value == 0) fail();
        const std::int64_t offset = last_term_offset_ + static_cast<std::int64_t>(std::min(value, kMaxField));
        if (offset < 4 || offset >= end_) fail();
        next_term_ = offset;
        last_term_offset_ = offset;
    }

    // Reads on from `at_` to the next entry: past pages whose entries have
    // ended and past terms, to a row id and the size of its position list.
    void read_to_entry() {
        while (true) {
            if (at_ == end_) {
                if (next_term_ >= 0) fail();
                // A page that holds only positions names no first row.
                if (page_start_ && rowid_offset_ != 0) fail();
                if (page_ == segment_.last) {
                    if (expect_first_row_) fail();
                    finish();
                    return;
                }
                enter_page(page_ + 1);
                at_ = 4;
                page_start_ = true;
                continue;
            }
            if (next_term_ >= 0 && at_ > next_term_) fail();
            if (at_ == next_term_) {
                if (page_start_ && rowid_offset_ != 0) fail();
                if (expect_first_row_) fail();
                end_doclist();
                read_term();
                page_start_ = false;
                expect_first_row_ = true;
                continue;
            }
            if (!has_term_) fail();
            const std::int64_t here = at_;
            const std::uint64_t value = leaf_.varint(at_, end_);
            std::int64_t row = row_;
            if (page_start_ || expect_first_row_) {
                // The first row of a list, and the first that begins a
                // page, are whole row ids.
                row = static_cast<std::int64_t>(value);
                if (page_start_) {
                    if (rowid_offset_ != here) fail();
                    if (!expect_first_row_ && row <= row_) fail();
                    if (doclist_index_) doclist_index_->expect(page_, row);
                }
            } else if (!add_to_row(row, value)) {
                fail();
            }
            row_ = row;
            expect_first_row_ = false;
            page_start_ = false;
            const std::uint64_t size = leaf_.varint(at_, end_, kFieldBytes);
            if (size > kMaxField) fail();
            positions_ = static_cast<std::int64_t>(size >> 1);  // the low bit marks a deletion as well
            return;
        }
    }

    // At a term that begins at `at_`: after the length it shares with the
    // term before it on the page (none for the page's first term), the
    // length of the rest and the rest.
    void read_term() {
        std::uint64_t keep = 0;
        if (terms_on_page_ > 0) keep = leaf_.varint(at_, end_, kFieldBytes);
        const std::uint64_t added = leaf_.varint(at_, end_, kFieldBytes);
        if (added == 0 || keep > term_.size() || added > static_cast<std::uint64_t>(end_ - at_) ||
            keep + added > max_term_bytes_)
            fail();
        read_.assign(term_, 0, static_cast<std::size_t>(keep));
        leaf_.pieces(at_, static_cast<std::int64_t>(added), [&](const std::uint8_t* p, std::int64_t n) {
            read_.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        });
        at_ += static_cast<std::int64_t>(added);
        if (has_term_ && compare_terms(read_, term_) <= 0) fail();
        term_.swap(read_);
        has_term_ = true;
        ++terms_on_page_;
        read_term_offset();
        if (walk_ && walk_->reach(term_, page_, terms_on_page_ == 1) && next_term_ < 0)
            doclist_index_.emplace(records_, segment_.id, page_);
    }

    void end_doclist() {
        if (doclist_index_) doclist_index_->finish();
        doclist_index_.reset();
    }

    void finish() {
        end_doclist();
        if (walk_) walk_->finish();
        at_end_ = true;
    }

    FullTextRecords& records_;
    Segment segment_;
    std::size_t max_term_bytes_;
    TermTableWalk* walk_;
    RecordView leaf_;
    bool at_end_ = false;

    // The page held and where its parts are.
    std::int64_t page_ = 0;
    std::int64_t rowid_offset_ = 0;
    std::int64_t end_ = 0;       // end of the page's entries
    std::int64_t index_at_ = 0;  // the next term offset to read
    std::int64_t next_term_ = -1;
    std::int64_t last_term_offset_ = 0;
    int terms_on_page_ = 0;

    // Where the reading is.
    std::int64_t at_ = 0;
    bool page_start_ = false;         // what begins at at_ begins the page's entries
    bool expect_first_row_ = false;   // a term was read, its first row not yet
    bool has_term_ = false;
    std::string term_;
    std::string read_;  // the term being read
    std::int64_t row_ = 0;
    std::int64_t positions_ = 0;  // bytes of the current entry's position list

    std::optional<DoclistIndexCheck> doclist_index_;
};

}  // namespace tw::full_text
