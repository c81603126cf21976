// The full-text index read as it is stored, without the full-text module.
//
// SQLite's full-text module keeps its index in records of its own: a
// structure record listing the index's segments level by level, a totals
// record (rows indexed and tokens per column), and per segment a run of
// leaf pages holding its terms in order, each term followed by the rows it
// occurs in and its positions there; a term table points into the leaves,
// and a long list of rows gets a small index of its own. The module checks
// this index only from a statement that writes, so `verify`, which must
// not take the store's write lock, reads the records itself and makes the
// same checks on them:
//  - every segment agrees with its term table: each term the table names
//    starts no later than the leaf it points to, the terms of a leaf are in
//    order, the pages between hold no terms, and the small indexes of long
//    row lists name the rows their pages really start with;
//  - the entries of all segments, merged (for one term and one row the
//    newest segment's entry stands, and an entry without positions is a
//    deletion), sum up to what the events' texts give (see
//    FullTextEntrySum; full_text_check.hpp compares the two).
// Any damage (a record missing or cut short, a length that leaves its
// page, terms out of order) throws FullTextIndexCorrupt.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tw {

// The index's stored records, as the reader asks for them.
class FullTextRecords {
public:
    virtual ~FullTextRecords() = default;

    // Copies the data record `id` into `out`; false when there is no such
    // record (or it holds no bytes or text).
    virtual bool read(std::int64_t id, std::vector<std::uint8_t>& out) = 0;

    // One row of the term table: the first term of a leaf page (or a
    // shorter text that sorts between it and the previous leaf's last
    // term), that page, and whether the list of rows starting there has an
    // index of its own.
    struct TermPage {
        std::string term;
        int page = 0;
        bool doclist_index = false;
    };
    // The term table's rows of one segment, in term order.
    virtual std::vector<TermPage> term_pages(int segment) = 0;
};

class FullTextIndexCorrupt : public Error {
public:
    using Error::Error;
};

// A token longer than this is indexed cut to this many bytes.
inline constexpr int kFullTextMaxTokenBytes = 32768;

// A sum over entries (row, column, position, term): the same entries give
// the same sum in any order, and an entry missing, added or changed
// changes it. Terms are summed in their stored form, which begins with a
// byte naming the index ('0' for the main index).
class FullTextEntrySum {
public:
    static std::uint64_t term_hash(std::string_view stored_term);
    // The same for the stored term made of `index` and `token`.
    static std::uint64_t term_hash(char index, std::string_view token);

    void add(std::int64_t row, int column, int position, std::uint64_t term_hash) {
        const std::uint64_t place = (std::uint64_t{static_cast<std::uint32_t>(column)} << 32) |
                                    static_cast<std::uint32_t>(position);
        sum_ += mix(term_hash + static_cast<std::uint64_t>(row) * 0x9E3779B97F4A7C15ULL +
                    place * 0xC2B2AE3D27D4EB4FULL);
    }
    std::uint64_t value() const { return sum_; }

    // A 64-bit finalizer: every bit of the result depends on every bit of
    // `x`.
    static std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    }

private:
    std::uint64_t sum_ = 0;
};

// The totals record: rows indexed, and tokens per column over all of them.
struct FullTextTotals {
    std::int64_t rows = 0;
    std::vector<std::int64_t> tokens;
};

// Checks every segment's records and sums the merged entries of all of
// them. Throws FullTextIndexCorrupt on damage.
std::uint64_t sum_full_text_index(FullTextRecords& records);

// The totals record of an index over `columns` columns. Throws
// FullTextIndexCorrupt when it is missing.
FullTextTotals read_full_text_totals(FullTextRecords& records, int columns);

// Decodes one row's stored token counts (a varint per column, nothing
// after them) into `sizes`, one per column; false when the record does not
// hold exactly that.
bool read_full_text_sizes(std::string_view record, std::span<int> sizes);

}  // namespace tw
