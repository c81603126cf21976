// The term table of one segment of the full-text index, against the terms
// its leaves hold.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "storage/verify/full_text/index_structure.hpp"
#include "storage/verify/full_text/full_text_index.hpp"

namespace tw::full_text {

// The term table's rows of one segment against the terms its leaves hold,
// both in term order: a look-up of each term reaches the term's page as
// the module's look-up does (the last row whose term is not above the
// term; a row naming a page the segment no longer has, or no row, leads
// to the segment's first page), and each row that names a page of the
// segment leads to that page's first term.
class TermTableWalk {
public:
    TermTableWalk(FullTextRecords& records, const Segment& segment, const FullTextIndexShape& shape)
        : segment_(segment), rows_(records.term_rows(segment.id, shape.max_term_bytes)) {
        read_pending();
    }

    // The term `term` begins on `page` (as the page's first term when
    // `first_on_page`). Returns whether a look-up of it loads the doclist
    // index of the row list going on from the page.
    bool reach(const std::string& term, std::int64_t page, bool first_on_page) {
        bool moved = false;
        while (pending_ && compare_terms(pending_->term, term) <= 0) {
            if (current_ && !current_used_ && in_segment(*current_)) fail();  // no look-up reaches it
            current_ = std::move(pending_);
            current_used_ = false;
            moved = true;
            read_pending();
        }
        const bool named = current_ && in_segment(*current_);
        if ((named ? page_of(*current_) : segment_.first) != page) fail();
        if (named && moved && !first_on_page) fail();
        current_used_ = true;
        return named && (current_->page_and_flag & 1) != 0;
    }

    // After the segment's last term: every row that names a page of the
    // segment led to one.
    void finish() {
        if (current_ && !current_used_ && in_segment(*current_)) fail();
        while (pending_) {
            if (in_segment(*pending_)) fail();
            read_pending();
        }
    }

private:
    using Row = FullTextRecords::TermRow;

    [[noreturn]] void fail() const { corrupt(segment_.id); }
    static std::int64_t page_of(const Row& row) { return row.page_and_flag >> 1; }
    bool in_segment(const Row& row) const { return segment_.first > 0 && page_of(row) >= segment_.first; }

    // Reads the next row: as the module writes it, naming a page of the
    // segment (or, below its first page, one merged away already), the
    // pages rising with the terms.
    void read_pending() {
        Row row;
        if (!rows_->next(row)) {
            pending_.reset();
            return;
        }
        if (!row.as_written || row.page_and_flag < 2 || row.page_and_flag > kMaxTermTablePage) fail();
        const std::int64_t page = page_of(row);
        if (segment_.first > 0 && page > segment_.last) fail();
        if (previous_page_ && page <= *previous_page_) fail();
        previous_page_ = page;
        pending_ = std::move(row);
    }

    Segment segment_;
    std::unique_ptr<FullTextRecords::TermRows> rows_;
    std::optional<Row> pending_;  // the next row not yet in effect
    std::optional<Row> current_;  // the last row whose term is not above the term reached
    bool current_used_ = false;   // a term was reached through it
    std::optional<std::int64_t> previous_page_;
};

}  // namespace tw::full_text
