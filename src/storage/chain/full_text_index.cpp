#include "storage/chain/full_text_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/random_bytes.hpp"

namespace tw {

FullTextIndexCorrupt::FullTextIndexCorrupt(std::optional<std::int64_t> segment)
    : Error(segment ? fmt::format("segment {} of the full-text index is damaged", *segment)
                    : std::string("the full-text index's records are damaged")),
      segment_(segment) {}

namespace {

// Record ids of the data table.
constexpr std::int64_t kTotalsId = 1;
constexpr std::int64_t kStructureId = 10;

// A record's id: the segment, whether it belongs to a doclist index (the
// index of a long row list), that index's level and the page number, from
// the high bits down.
constexpr int kPageBits = 31;
constexpr int kHeightBits = 5;
constexpr int kMaxDoclistIndexLevels = 1 << kHeightBits;
constexpr int kSegmentShift = kPageBits + kHeightBits + 1;

// The module allows no more segments than this, and gives a new segment
// the lowest id no other segment has: ids run from 1 to this. (A larger id
// would not fit beside the page number in a record id.)
constexpr std::int64_t kMaxSegments = 2000;
// Page numbers are 31-bit numbers.
constexpr std::int64_t kMaxPage = 0x7FFFFFFF;
// The term table's page column is read as a 32-bit integer.
constexpr std::int64_t kMaxTermTablePage = INT32_MAX;
// Sizes, offsets and positions are 32-bit fields, read as at most five
// bytes; the module uses them as 31-bit numbers.
constexpr int kFieldBytes = 5;
constexpr std::uint64_t kMaxField = 0x7FFFFFFF;
// The varints of a doclist index are also read backwards (walking down
// from the highest row), which finds where one begins only when none of
// them takes the nine-byte form.
constexpr int kDoclistIndexVarintBytes = 8;

// Up to this many segments are read once, checked while they are merged;
// more (which the module's merging never leaves) are first checked one by
// one, then merged.
constexpr std::size_t kSegmentsCheckedWhileMerging = 16;

// How much of a record the reader holds at a time, in each of two windows.
constexpr std::int64_t kWindowBytes = 8192;
constexpr int kMaxVarintBytes = 9;

std::int64_t leaf_id(std::int64_t segment, std::int64_t page) { return (segment << kSegmentShift) + page; }

std::int64_t doclist_index_id(std::int64_t segment, int level, std::int64_t page) {
    return (segment << kSegmentShift) + (std::int64_t{1} << (kPageBits + kHeightBits)) +
           (std::int64_t{level} << kPageBits) + page;
}

[[noreturn]] void corrupt(std::optional<std::int64_t> segment = std::nullopt) { throw FullTextIndexCorrupt(segment); }

// Decodes the varint at `bytes` (SQLite's: 7 bits a byte, high bit set
// while more follow, a ninth byte giving 8); the bytes it takes, or 0 when
// it does not end within `count`.
int decode_varint(const std::uint8_t* bytes, std::int64_t count, std::uint64_t& value) {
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
bool add_to_row(std::int64_t& row, std::uint64_t delta) {
    const std::uint64_t headroom = static_cast<std::uint64_t>(INT64_MAX) - static_cast<std::uint64_t>(row);
    if (delta == 0 || delta > headroom) return false;
    row = static_cast<std::int64_t>(static_cast<std::uint64_t>(row) + delta);
    return true;
}

int compare_terms(std::string_view a, std::string_view b) {
    const int res = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (res != 0) return res;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// One record, read piece by piece: at most two windows of it are held, so
// a reader keeps little of a large record and reads on where it left off.
class RecordView {
public:
    RecordView(FullTextRecords& records, std::optional<std::int64_t> segment)
        : records_(&records), segment_(segment) {}

    // Moves to record `id`; false when there is none.
    bool open(std::int64_t id) {
        const auto size = records_->size(id);
        if (!size) return false;
        id_ = id;
        size_ = *size;
        forget_windows();
        return true;
    }
    // Moves to record `id`, which must be there.
    void require(std::int64_t id) {
        if (!open(id)) fail();
    }

    std::int64_t size() const { return size_; }
    [[noreturn]] void fail() const { corrupt(segment_); }

    std::uint8_t byte(std::int64_t at) {
        if (at < 0 || at >= size_) fail();
        return *fetch(at, 1);
    }
    int u16(std::int64_t at) { return (byte(at) << 8) | byte(at + 1); }

    // The varint that begins at `at`, which must end at or before `end`
    // and take at most `max_bytes`; moves `at` past it.
    std::uint64_t varint(std::int64_t& at, std::int64_t end, int max_bytes = kMaxVarintBytes) {
        if (at < 0 || at >= end || end > size_) fail();
        const std::int64_t available = std::min<std::int64_t>(kMaxVarintBytes, end - at);
        const std::uint8_t* bytes = fetch(at, available);
        if (bytes[0] < 0x80) {
            ++at;
            return bytes[0];
        }
        std::uint64_t value = 0;
        const int used = decode_varint(bytes, available, value);
        if (used == 0 || used > max_bytes) fail();
        at += used;
        return value;
    }

    // Calls `take(bytes, count)` over the bytes [at, at + count), piece by
    // piece.
    template <class F>
    void pieces(std::int64_t at, std::int64_t count, F&& take) {
        if (at < 0 || count < 0 || count > size_ - at) fail();
        while (count > 0) {
            const std::int64_t n = std::min(count, kWindowBytes);
            take(fetch(at, n), n);
            at += n;
            count -= n;
        }
    }

private:
    struct Window {
        std::int64_t start = 0;
        std::vector<std::uint8_t> bytes;
        std::uint64_t used = 0;
    };

    // The record's bytes from `at` on, at least `want` of them (at most
    // kWindowBytes, all within the record).
    const std::uint8_t* fetch(std::int64_t at, std::int64_t want) {
        // Most reads go on in the window read last.
        if (at >= last_start_ && at + want <= last_end_) return last_bytes_ + (at - last_start_);
        ++clock_;
        for (Window& w : windows_) {
            if (at >= w.start && at + want <= w.start + static_cast<std::int64_t>(w.bytes.size())) return use(w, at);
        }
        Window& w = windows_[0].used <= windows_[1].used ? windows_[0] : windows_[1];
        w.bytes.resize(static_cast<std::size_t>(std::min(kWindowBytes, size_ - at)));
        w.start = at;
        records_->read(id_, at, w.bytes);
        return use(w, at);
    }

    const std::uint8_t* use(Window& w, std::int64_t at) {
        w.used = clock_;
        last_start_ = w.start;
        last_end_ = w.start + static_cast<std::int64_t>(w.bytes.size());
        last_bytes_ = w.bytes.data();
        return last_bytes_ + (at - last_start_);
    }

    void forget_windows() {
        for (Window& w : windows_) w.bytes.clear();
        last_start_ = 0;
        last_end_ = 0;
        last_bytes_ = nullptr;
    }

    FullTextRecords* records_;
    std::optional<std::int64_t> segment_;
    std::int64_t id_ = 0;
    std::int64_t size_ = 0;
    std::array<Window, 2> windows_;
    std::uint64_t clock_ = 0;
    // The window read last.
    std::int64_t last_start_ = 0;
    std::int64_t last_end_ = 0;
    const std::uint8_t* last_bytes_ = nullptr;
};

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
// oldest first.
Structure read_structure(FullTextRecords& records) {
    RecordView r(records, std::nullopt);
    r.require(kStructureId);
    const std::int64_t end = r.size();
    std::int64_t at = 4;  // a cookie that counts configuration changes
    const std::uint64_t levels = r.varint(at, end);
    std::uint64_t segments = r.varint(at, end);
    if (levels > kMaxSegments || segments > kMaxSegments) corrupt();
    (void)r.varint(at, end);  // write counter
    Structure out;
    std::vector<std::vector<Segment>> by_level;
    std::uint64_t previous_merge = 0;
    for (std::uint64_t level = 0; level < levels; ++level) {
        const std::uint64_t merge = r.varint(at, end);
        const std::uint64_t total = r.varint(at, end);
        if (total > segments || merge > total) corrupt();
        segments -= total;
        std::vector<Segment>& list = by_level.emplace_back();
        for (std::uint64_t i = 0; i < total; ++i) {
            const std::uint64_t id = r.varint(at, end);
            const std::uint64_t first = r.varint(at, end);
            const std::uint64_t last = r.varint(at, end);
            const auto named = static_cast<std::int64_t>(std::min<std::uint64_t>(id, INT64_MAX));
            // An id beyond those the module uses, or one listed twice, would
            // read another segment's records.
            if (id < 1 || id > kMaxSegments) corrupt(named);
            if (out.listed[id]) corrupt(named);
            out.listed[id] = true;
            if (first > kMaxPage || last > kMaxPage || last < first || (first == 0 && last != 0)) corrupt(named);
            list.push_back(Segment{named, static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)});
        }
        if (level > 0 && previous_merge != 0 && total == 0) corrupt();
        if (level == levels - 1 && merge != 0) corrupt();
        previous_merge = merge;
    }
    if (segments != 0) corrupt();
    for (const auto& level : by_level)
        for (auto s = level.rbegin(); s != level.rend(); ++s) out.newest_first.push_back(*s);
    return out;
}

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

// Decodes a position list handed over in pieces, holds it to the form the
// module writes (positions rising: within a column by at least one,
// columns introduced by the byte 1 and their number in rising order), and
// adds its positions to a sum.
class PositionList {
public:
    explicit PositionList(int columns) : columns_(columns) {}

    // A new list, of `row` in `segment`: its positions go into `sum` with
    // `term_hash`, or are only checked when `sum` is null.
    void begin(std::int64_t segment, FullTextEntrySum* sum, std::uint64_t term_hash, std::int64_t row) {
        segment_ = segment;
        sum_ = sum;
        term_hash_ = term_hash;
        row_ = row;
        stage_ = Stage::Position;
        column_ = 0;
        position_ = -1;
        pending_ = 0;
        pending_bytes_ = 0;
    }

    void add(const std::uint8_t* bytes, std::int64_t count) {
        for (std::int64_t i = 0; i < count; ++i) {
            const std::uint8_t b = bytes[i];
            if (pending_bytes_ == 0 && b < 0x80) {
                value(b);
                continue;
            }
            pending_ = (pending_ << 7) | (b & 0x7f);
            if (b & 0x80) {
                if (++pending_bytes_ >= kFieldBytes) fail();
                continue;
            }
            value(pending_);
            pending_ = 0;
            pending_bytes_ = 0;
        }
    }

    void end() const {
        if (pending_bytes_ != 0 || stage_ != Stage::Position) fail();
    }

private:
    enum class Stage { Position, Column, FirstInColumn };

    [[noreturn]] void fail() const { corrupt(segment_); }

    void value(std::uint64_t v) {
        if (v > kMaxField) fail();
        switch (stage_) {
            case Stage::Position:
                if (v == 0) fail();
                if (v == 1) {
                    stage_ = Stage::Column;
                    return;
                }
                // The first position of the list may be 0, later ones rise.
                if (position_ >= 0 && v == 2) fail();
                position_ = std::max<std::int64_t>(position_, 0) + static_cast<std::int64_t>(v - 2);
                break;
            case Stage::Column:
                if (static_cast<std::int64_t>(v) <= column_ || v >= static_cast<std::uint64_t>(columns_)) fail();
                column_ = static_cast<int>(v);
                stage_ = Stage::FirstInColumn;
                return;
            case Stage::FirstInColumn:
                if (v < 2) fail();
                position_ = static_cast<std::int64_t>(v - 2);
                stage_ = Stage::Position;
                break;
        }
        if (position_ > static_cast<std::int64_t>(kMaxField)) fail();
        if (sum_) sum_->add(row_, column_, static_cast<int>(position_), term_hash_);
    }

    int columns_;
    std::int64_t segment_ = 0;
    FullTextEntrySum* sum_ = nullptr;
    std::uint64_t term_hash_ = 0;
    std::int64_t row_ = 0;
    Stage stage_ = Stage::Position;
    int column_ = 0;
    std::int64_t position_ = -1;  // -1: none yet
    std::uint64_t pending_ = 0;   // a varint not yet complete
    int pending_bytes_ = 0;
};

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

// Merges the segments' entries (newest segment first in `readers`) and
// sums them: for one term and one row, the newest segment's entry stands.
void sum_merged_entries(std::vector<std::unique_ptr<SegmentReader>>& readers, int columns, FullTextEntrySum& sum) {
    // The readers as a heap, the lowest entry on top (the newest segment's
    // among equal ones).
    const auto after = [&](std::size_t a, std::size_t b) {
        const int c = compare_terms(readers[a]->term(), readers[b]->term());
        if (c != 0) return c > 0;
        if (readers[a]->row() != readers[b]->row()) return readers[a]->row() > readers[b]->row();
        return a > b;
    };
    std::vector<std::size_t> heap;
    for (std::size_t i = 0; i < readers.size(); ++i)
        if (!readers[i]->at_end()) heap.push_back(i);
    std::make_heap(heap.begin(), heap.end(), after);

    PositionList positions(columns);
    std::string term;
    std::uint64_t term_hash = 0;
    bool hashed = false;
    const auto take = [&]() {
        std::pop_heap(heap.begin(), heap.end(), after);
        const std::size_t i = heap.back();
        heap.pop_back();
        return i;
    };
    const auto put_back = [&](std::size_t i) {
        if (readers[i]->at_end()) return;
        heap.push_back(i);
        std::push_heap(heap.begin(), heap.end(), after);
    };
    while (!heap.empty()) {
        const std::size_t newest = take();
        SegmentReader& r = *readers[newest];
        if (!hashed || r.term() != term) {
            term = r.term();
            term_hash = sum.term_hash(term);
            hashed = true;
        }
        const std::int64_t row = r.row();
        positions.begin(r.segment(), &sum, term_hash, row);
        r.next(&positions);
        // Older segments' entries for the same term and row are hidden.
        while (!heap.empty() && readers[heap.front()]->row() == row && readers[heap.front()]->term() == term) {
            const std::size_t older = take();
            positions.begin(readers[older]->segment(), nullptr, 0, row);
            readers[older]->next(&positions);
            put_back(older);
        }
        put_back(newest);
    }
}

// Hashes a term eight bytes at a time, from a seed that holds its length
// (times a secret odd factor, so that no two terms of different lengths
// can be chosen to start alike).
class TermHasher {
public:
    TermHasher(const FullTextEntrySum::Key& key, std::size_t length)
        : hash_(key[0] ^ (static_cast<std::uint64_t>(length) * (key[1] | 1))) {}

    void add(std::string_view bytes) {
        for (const char c : bytes) {
            word_ |= std::uint64_t{static_cast<std::uint8_t>(c)} << (8 * filled_);
            if (++filled_ == 8) {
                hash_ = FullTextEntrySum::mix(hash_ ^ word_);
                word_ = 0;
                filled_ = 0;
            }
        }
    }
    std::uint64_t value() const { return FullTextEntrySum::mix(hash_ ^ word_); }

private:
    std::uint64_t hash_;
    std::uint64_t word_ = 0;
    int filled_ = 0;
};

}  // namespace

std::uint64_t FullTextEntrySum::term_hash(std::string_view stored_term) const {
    TermHasher h(key_, stored_term.size());
    h.add(stored_term);
    return h.value();
}

std::uint64_t FullTextEntrySum::term_hash(char index, std::string_view token) const {
    TermHasher h(key_, 1 + token.size());
    h.add(std::string_view(&index, 1));
    h.add(token);
    return h.value();
}

FullTextEntrySum::Key random_full_text_key() {
    std::array<std::uint8_t, sizeof(FullTextEntrySum::Key)> bytes{};
    platform::fill_random_bytes(bytes);
    FullTextEntrySum::Key key{};
    std::memcpy(key.data(), bytes.data(), bytes.size());
    return key;
}

void sum_full_text_index(FullTextRecords& records, const FullTextIndexShape& shape, FullTextEntrySum& sum) {
    const Structure structure = read_structure(records);

    // The term table holds rows of the listed segments only.
    records.term_table_segments([&](std::optional<std::int64_t> id) {
        if (!id) corrupt();
        if (*id < 1 || *id > kMaxSegments || !structure.listed[static_cast<std::size_t>(*id)]) corrupt(*id);
    });

    // Each segment's leaves are checked against its term table rows and
    // its doclist indexes as they are merged. With many segments (more than
    // the module makes on its own), each segment is checked on its own
    // first, so that only one term table walk and one doclist index are
    // held at a time.
    const bool check_while_merging = structure.newest_first.size() <= kSegmentsCheckedWhileMerging;
    if (!check_while_merging) {
        for (const Segment& segment : structure.newest_first) {
            TermTableWalk walk(records, segment, shape);
            SegmentReader reader(records, segment, shape, &walk);
            while (!reader.at_end()) reader.next(nullptr);
        }
    }
    std::vector<std::unique_ptr<TermTableWalk>> walks;
    std::vector<std::unique_ptr<SegmentReader>> readers;
    readers.reserve(structure.newest_first.size());
    for (const Segment& segment : structure.newest_first) {
        TermTableWalk* walk = nullptr;
        if (check_while_merging) walk = walks.emplace_back(std::make_unique<TermTableWalk>(records, segment, shape)).get();
        readers.push_back(std::make_unique<SegmentReader>(records, segment, shape, walk));
    }
    sum_merged_entries(readers, shape.columns, sum);
}

bool read_full_text_sizes(std::string_view record, std::span<int> sizes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(record.data());
    std::int64_t at = 0;
    const auto size = static_cast<std::int64_t>(record.size());
    for (int& s : sizes) {
        std::uint64_t value = 0;
        const int used = decode_varint(data + at, size - at, value);
        if (used == 0) return false;
        at += used;
        s = static_cast<int>(value & kMaxField);
    }
    return at == size;
}

FullTextTotals read_full_text_totals(FullTextRecords& records, int columns) {
    RecordView r(records, std::nullopt);
    r.require(kTotalsId);
    FullTextTotals totals;
    totals.tokens.assign(static_cast<std::size_t>(columns), 0);
    if (r.size() == 0) return totals;
    std::int64_t at = 0;
    totals.rows = static_cast<std::int64_t>(r.varint(at, r.size()));
    for (int column = 0; at < r.size() && column < columns; ++column)
        totals.tokens[static_cast<std::size_t>(column)] = static_cast<std::int64_t>(r.varint(at, r.size()));
    return totals;
}

}  // namespace tw
