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
// in one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

    // The size in bytes of the data record `id`, or nothing when there is
    // no such record (or it holds neither bytes nor text).
    virtual std::optional<std::int64_t> size(std::int64_t id) = 0;
    // Copies `out.size()` bytes of the data record `id`, from `offset` on
    // (they lie within it).
    virtual void read(std::int64_t id, std::int64_t offset, std::span<std::uint8_t> out) = 0;

    // One row of the term table as it is stored.
    struct TermRow {
        // The term is stored as bytes of at most the length asked for, and
        // the page as an integer: as the module writes them. The other
        // fields hold something only then.
        bool as_written = false;
        // The first term of a leaf page (or a shorter text that sorts
        // between it and the previous leaf's last term).
        std::string term;
        // That page, shifted left by one, plus 1 when the list of rows that
        // goes on from the page's last term has an index of its own.
        std::int64_t page_and_flag = 0;
    };
    class TermRows {
    public:
        virtual ~TermRows() = default;
        // The next row; false after the last one.
        virtual bool next(TermRow& row) = 0;
    };
    // The term table's rows of one segment, in the order of their terms as
    // SQLite orders them (the order the module's look-up sees them in).
    virtual std::unique_ptr<TermRows> term_rows(std::int64_t segment, std::size_t max_term_bytes) = 0;
    // Calls `visit` once for each segment the term table has rows of: its
    // id, or nothing when it is stored as something other than an integer.
    virtual void term_table_segments(const std::function<void(std::optional<std::int64_t>)>& visit) = 0;
};

class FullTextIndexCorrupt : public Error {
public:
    explicit FullTextIndexCorrupt(std::optional<std::int64_t> segment = std::nullopt);
    // The segment whose records or term table rows are damaged, when the
    // damage lies in one.
    const std::optional<std::int64_t>& segment() const { return segment_; }

private:
    std::optional<std::int64_t> segment_;
};

// A token longer than this is indexed cut to this many bytes.
inline constexpr int kFullTextMaxTokenBytes = 32768;

// A sum over entries (row, column, position, term): the same entries give
// the same sum in any order, and an entry missing, added or changed
// changes it. Terms are summed in their stored form, which begins with a
// byte naming the index ('0' for the main index). The sum is keyed: with a
// key nobody knows in advance, no one can choose stored entries whose sum
// equals that of other entries.
class FullTextEntrySum {
public:
    // A seed and factors for the terms' lengths, the rows and the places.
    using Key = std::array<std::uint64_t, 4>;
    explicit FullTextEntrySum(const Key& key) : key_(key) {}

    std::uint64_t term_hash(std::string_view stored_term) const;
    // The same for the stored term made of `index` and `token`.
    std::uint64_t term_hash(char index, std::string_view token) const;

    void add(std::int64_t row, int column, int position, std::uint64_t term_hash) {
        const std::uint64_t place = (std::uint64_t{static_cast<std::uint32_t>(column)} << 32) |
                                    static_cast<std::uint32_t>(position);
        const std::uint64_t x = mix(term_hash ^ (static_cast<std::uint64_t>(row) * (key_[2] | 1)));
        sum_ += mix(x ^ (place * (key_[3] | 1)));
    }
    std::uint64_t value() const { return sum_; }

    // A 64-bit finalizer: a bijection, every bit of the result depends on
    // every bit of `x`.
    static std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    }

private:
    Key key_;
    std::uint64_t sum_ = 0;
};

// A key for FullTextEntrySum, drawn from the system's random source.
FullTextEntrySum::Key random_full_text_key();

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
