// The full-text index read as it is stored, without the full-text module.
//
// SQLite's full-text module keeps its index in records of its own: a
// structure record listing the index's segments level by level, a totals
// record (rows indexed and tokens per column), and per segment a run of
// leaf pages holding its terms in order, each term followed by the rows it
// occurs in and its positions there; a term table leads a look-up to the
// leaf where a term begins, and a long list of rows gets a small index of
// its own. The module checks this index only from a statement that writes,
// so `verify`, which must not take the store's write lock, reads the
// records itself. It holds them to the form the module writes, so that
// every way the module reads them (a scan, a look-up of one term, a walk
// down from the highest row, a jump to a row) meets the same entries:
//  - the structure lists each segment once, under an id the module uses,
//    with pages that exist;
//  - a segment's leaves hold its terms in rising order, each with a
//    non-empty list of rising rows, each page's header and term offsets
//    naming exactly where its first row and its terms begin, and position
//    lists carried on to the next pages only as far as the module reads
//    them;
//  - the term table holds what the leaves imply: each row names a page of
//    its segment (or one merged away already), with the stored types the
//    module writes, and a look-up of each term a leaf holds reaches that
//    leaf exactly as the module's own look-up does;
//  - the small index of a long row list names exactly the pages on which
//    its rows begin, with their first rows, in rising order;
//  - the entries of all segments, merged (for one term and one row the
//    newest segment's entry stands, and an entry without positions is a
//    deletion), sum up to what the events' texts give (see
//    FullTextEntrySum; full_text_check.hpp compares the two).
// Whatever the bytes, the reading takes time linear in the bytes of the
// index and holds at most a few small windows of each segment's records
// (never a whole record): page numbers that do not rise, a segment listed
// twice, levels or sizes that contradict the records end it as damage.
// Any damage throws FullTextIndexCorrupt, naming the segment where it lies
// in one. Each structure the reading holds to its form has a file of its
// own beside this one: the structure record (index_structure.hpp), a
// segment's leaves (segment_leaves.hpp), its term table (term_table.hpp),
// the index of a long row list (doclist_index.hpp) and an entry's
// positions (position_list.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "storage/verify/full_text/entry_sum.hpp"
#include "storage/verify/full_text/full_text_records.hpp"

namespace tw {

// A token longer than this is indexed cut to this many bytes.
inline constexpr int kFullTextMaxTokenBytes = 32768;

// The totals record: rows indexed, and tokens per column over all of them.
struct FullTextTotals {
    std::int64_t rows = 0;
    std::vector<std::int64_t> tokens;
};

// What the reader holds the index to besides its own form.
struct FullTextIndexShape {
    // The columns the index has.
    int columns = 0;
    // The longest term the index can hold (its index byte included).
    std::size_t max_term_bytes = 1 + kFullTextMaxTokenBytes;
};

// Checks the structure, every segment's records and the term table, and
// adds the merged entries of all segments to `sum`. Throws
// FullTextIndexCorrupt on damage.
void sum_full_text_index(FullTextRecords& records, const FullTextIndexShape& shape, FullTextEntrySum& sum);

// The totals record of an index over `columns` columns. Throws
// FullTextIndexCorrupt when it is missing or damaged.
FullTextTotals read_full_text_totals(FullTextRecords& records, int columns);

// Decodes one row's stored token counts (a varint per column, nothing
// after them) into `sizes`, one per column; false when the record does not
// hold exactly that.
bool read_full_text_sizes(std::string_view record, std::span<int> sizes);

// The most bytes a row's stored token counts take: a varint of at most
// nine bytes per column.
inline constexpr int kFullTextSizesBytesPerColumn = 9;

}  // namespace tw
