#include "storage/chain/full_text_index.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace tw {

namespace {

// Record ids of the data table.
constexpr std::int64_t kTotalsId = 1;
constexpr std::int64_t kStructureId = 10;

// A record's id: the segment, whether it belongs to a doclist index, that
// index's level and the page number, from the high bits down.
constexpr int kPageBits = 31;
constexpr int kHeightBits = 5;
constexpr int kMaxDoclistIndexLevels = 1 << kHeightBits;

std::int64_t leaf_id(int segment, std::int64_t page) {
    return (std::int64_t{segment} << (kPageBits + kHeightBits + 1)) + page;
}

std::int64_t doclist_index_id(int segment, int level, std::int64_t page) {
    return (std::int64_t{segment} << (kPageBits + kHeightBits + 1)) + (std::int64_t{1} << (kPageBits + kHeightBits)) +
           (std::int64_t{level} << kPageBits) + page;
}

// The module allows no more segments than this.
constexpr int kMaxSegments = 2000;

[[noreturn]] void corrupt() { throw FullTextIndexCorrupt("the full-text index's records are damaged"); }

// Reads the varint at `at` (SQLite's: 7 bits a byte, high bit set while
// more follow, a ninth byte giving 8); false when it does not end before
// `size`.
bool read_varint(const std::uint8_t* data, std::size_t size, std::size_t& at, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= size) return false;
        const std::uint8_t b = data[at++];
        if (i == 8) {
            value = (value << 8) | b;
            return true;
        }
        value = (value << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) return true;
    }
    return true;
}

// The module reads sizes, offsets and positions as 31-bit numbers.
int low31(std::uint64_t value) { return static_cast<int>(static_cast<std::uint32_t>(value) & 0x7FFFFFFF); }

// Hashes bytes eight at a time.
class TermHasher {
public:
    void add(std::string_view bytes) {
        for (const char c : bytes) {
            word_ |= std::uint64_t{static_cast<std::uint8_t>(c)} << (8 * filled_);
            if (++filled_ == 8) {
                hash_ = FullTextEntrySum::mix(hash_ ^ word_);
                word_ = 0;
                filled_ = 0;
            }
        }
        length_ += bytes.size();
    }
    std::uint64_t value() const { return FullTextEntrySum::mix(hash_ ^ word_ ^ (length_ * 0x9E3779B97F4A7C15ULL)); }

private:
    std::uint64_t hash_ = 0x243F6A8885A308D3ULL;
    std::uint64_t word_ = 0;
    int filled_ = 0;
    std::uint64_t length_ = 0;
};

// A record as the module reads it: its bytes followed by zeros, so that a
// reader that runs a little past the end of a damaged record reads zeros
// (as the module's own reader does) rather than leaving the buffer.
class Record {
public:
    static constexpr int kPadding = 20;

    // A record that must be there: its absence is damage.
    void require(FullTextRecords& records, std::int64_t id) {
        if (!records.read(id, bytes_) || bytes_.size() > static_cast<std::size_t>(INT_MAX - kPadding)) corrupt();
        size_ = static_cast<int>(bytes_.size());
        bytes_.resize(bytes_.size() + kPadding, 0);
        leaf_size_ = u16(2);
    }

    // A leaf page: a header, and its term offsets inside the record.
    void require_leaf(FullTextRecords& records, std::int64_t id) {
        require(records, id);
        if (size_ < 4 || leaf_size_ > size_) corrupt();
    }

    int size() const { return size_; }
    // Where the page's term offsets begin (the end of its entries).
    int leaf_size() const { return leaf_size_; }
    bool termless() const { return leaf_size_ >= size_; }
    // The offset of the page's first row id when the page holds one before
    // its first term, else 0.
    int first_rowid_offset() const { return u16(0); }
    int first_term_offset() const {
        int at = leaf_size_;
        return varint31(at);
    }

    const std::uint8_t* at(int offset) const { return bytes_.data() + offset; }
    std::uint8_t byte(int offset) const {
        check(offset, 1);
        return bytes_[static_cast<std::size_t>(offset)];
    }
    // `count` bytes from `offset` lie within the record and its padding.
    void check(std::int64_t offset, std::int64_t count) const {
        if (offset < 0 || count < 0 || offset + count > static_cast<std::int64_t>(bytes_.size())) corrupt();
    }

    std::uint64_t varint(int& offset) const {
        check(offset, 1);
        std::size_t at = static_cast<std::size_t>(offset);
        std::uint64_t value = 0;
        if (!read_varint(bytes_.data(), bytes_.size(), at, value)) corrupt();
        offset = static_cast<int>(at);
        return value;
    }
    int varint31(int& offset) const { return low31(varint(offset)); }

private:
    int u16(int offset) const {
        return (bytes_[static_cast<std::size_t>(offset)] << 8) | bytes_[static_cast<std::size_t>(offset) + 1];
    }

    std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(kPadding, 0);
    int size_ = 0;
    int leaf_size_ = 0;
};

int compare_terms(std::string_view a, std::string_view b) {
    const int res = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (res != 0) return res;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

struct Segment {
    int id = 0;
    int first = 0;  // 0: every page of it was merged away already
    int last = 0;
};

// The structure record: the levels, newest first, each with its segments
// oldest first.
std::vector<std::vector<Segment>> read_structure(FullTextRecords& records) {
    Record r;
    r.require(records, kStructureId);
    int at = 4;  // a cookie that counts configuration changes
    const int levels = r.varint31(at);
    int segments = r.varint31(at);
    if (levels > kMaxSegments || segments > kMaxSegments) corrupt();
    (void)r.varint(at);  // write counter
    std::vector<std::vector<Segment>> out;
    int previous_merge = 0;
    for (int level = 0; level < levels; ++level) {
        if (at >= r.size()) corrupt();
        const int merge = r.varint31(at);
        const int total = r.varint31(at);
        if (total < merge || total > kMaxSegments) corrupt();
        segments -= total;
        std::vector<Segment>& list = out.emplace_back();
        for (int i = 0; i < total; ++i) {
            if (at >= r.size()) corrupt();
            Segment s;
            s.id = r.varint31(at);
            s.first = r.varint31(at);
            s.last = r.varint31(at);
            if (s.last < s.first) corrupt();
            list.push_back(s);
        }
        if (level > 0 && previous_merge != 0 && total == 0) corrupt();
        if (level == levels - 1 && merge != 0) corrupt();
        previous_merge = merge;
    }
    if (segments != 0) corrupt();
    return out;
}

// Reads one segment's entries in order: term by term, and within a term
// row by row, each with the bytes of its position list.
class SegmentReader {
public:
    SegmentReader(FullTextRecords& records, const Segment& segment) : records_(records), segment_(segment) {
        if (segment_.first == 0) return;  // nothing left of it
        page_ = std::int64_t{segment_.first} - 1;
        next_page();
        if (!has_leaf_) corrupt();
        offset_ = 4;
        term_offsets_at_ = leaf_.leaf_size() + 1;
        load_term(0);
        load_positions_size();
    }

    bool at_end() const { return !has_leaf_; }
    // The last step moved on to a new term.
    bool new_term() const { return new_term_; }
    // The merge has taken the reader's current term up.
    void take_term() { new_term_ = false; }
    const std::string& term() const { return term_; }
    std::int64_t row() const { return row_; }

    // Appends the current entry's position list (which may go on over the
    // following pages) to `out`.
    void read_positions(std::vector<std::uint8_t>& out) {
        std::int64_t remaining = positions_size_;
        const Record* source = &leaf_;
        std::int64_t from = offset_;
        std::int64_t page = page_;
        while (true) {
            const std::int64_t size = std::min<std::int64_t>(remaining, source->leaf_size() - from);
            if (size < 0) corrupt();
            source->check(from, size);
            const std::uint8_t* chunk = source->at(static_cast<int>(from));
            out.insert(out.end(), chunk, chunk + size);
            remaining -= size;
            if (remaining <= 0) break;
            if (++page > segment_.last) corrupt();
            if (page == page_ + 1) {
                // Kept: the next step reads on from that page.
                if (!has_next_leaf_) next_leaf_.require_leaf(records_, leaf_id(segment_.id, page));
                has_next_leaf_ = true;
                source = &next_leaf_;
            } else {
                spare_.require_leaf(records_, leaf_id(segment_.id, page));
                source = &spare_;
            }
            from = 4;
        }
    }

    void next() {
        new_term_ = false;
        int keep = 0;
        const int end = leaf_.leaf_size();
        std::int64_t at = std::int64_t{offset_} + positions_size_;
        if (at < end) {
            int here = static_cast<int>(at);
            if (here >= end_of_doclist_) {
                new_term_ = true;
                if (here != leaf_.first_term_offset()) keep = leaf_.varint31(here);
            } else {
                row_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(row_) + leaf_.varint(here));
            }
            offset_ = here;
        } else {
            // The next entry is on a later page: the first one that starts
            // with a row id or holds a term.
            int here = 0;
            while (here == 0) {
                next_page();
                if (!has_leaf_) break;
                here = leaf_.first_rowid_offset();
                if (here != 0 && here < leaf_.leaf_size()) {
                    row_ = static_cast<std::int64_t>(leaf_.varint(here));
                    offset_ = here;
                } else if (!leaf_.termless()) {
                    here = leaf_.first_term_offset();
                    offset_ = here;
                    end_of_doclist_ = here;
                    new_term_ = true;
                } else if (here != 0) {
                    corrupt();  // a row id offset outside the page's entries
                }
                if (here > leaf_.leaf_size()) corrupt();
            }
        }
        if (!has_leaf_) return;
        if (new_term_) load_term(keep);
        load_positions_size();
    }

private:
    void next_page() {
        ++page_;
        if (has_next_leaf_) {
            std::swap(leaf_, next_leaf_);
            has_next_leaf_ = false;
            has_leaf_ = true;
        } else if (page_ <= segment_.last) {
            leaf_.require_leaf(records_, leaf_id(segment_.id, page_));
            has_leaf_ = true;
        } else {
            has_leaf_ = false;
            return;
        }
        term_offsets_at_ = leaf_.leaf_size();
        if (leaf_.termless())
            end_of_doclist_ = leaf_.size() + 1;
        else
            end_of_doclist_ = leaf_.varint31(term_offsets_at_);
    }

    // At the term's length (after the length it shares with the previous
    // term, `keep`).
    void load_term(int keep) {
        int at = offset_;
        const int added = leaf_.varint31(at);
        if (std::int64_t{at} + added > leaf_.leaf_size() || keep > static_cast<int>(term_.size()) || added == 0)
            corrupt();
        term_.resize(static_cast<std::size_t>(keep));
        term_.append(reinterpret_cast<const char*>(leaf_.at(at)), static_cast<std::size_t>(added));
        at += added;
        offset_ = at;
        if (term_offsets_at_ >= leaf_.size()) {
            end_of_doclist_ = leaf_.size() + 1;
        } else {
            const int extra = leaf_.varint31(term_offsets_at_);
            end_of_doclist_ = static_cast<int>(std::min<std::int64_t>(std::int64_t{end_of_doclist_} + extra, INT_MAX));
        }
        // The term's first row id, which may begin the next page.
        if (offset_ >= leaf_.leaf_size()) {
            next_page();
            if (!has_leaf_) corrupt();
            offset_ = 4;
        }
        row_ = static_cast<std::int64_t>(leaf_.varint(offset_));
    }

    void load_positions_size() {
        // Twice the size, plus 1 for an entry that also deletes what older
        // segments hold for the row (the merge takes the newest entry
        // anyway).
        positions_size_ = leaf_.varint31(offset_) >> 1;
    }

    FullTextRecords& records_;
    Segment segment_;
    Record leaf_;
    bool has_leaf_ = false;
    Record next_leaf_;  // the page after leaf_, read for a position list
    bool has_next_leaf_ = false;
    Record spare_;
    std::int64_t page_ = 0;
    int offset_ = 0;
    int end_of_doclist_ = 0;
    int term_offsets_at_ = 0;
    bool new_term_ = false;

    std::string term_;
    std::int64_t row_ = 0;
    int positions_size_ = 0;
};

// Adds each position of a position list: a column's positions as
// increments (plus 2), a new column introduced by the byte 1 and its number.
void add_positions(FullTextEntrySum& sum, std::int64_t row, std::uint64_t term_hash,
                   const std::vector<std::uint8_t>& list) {
    std::size_t at = 0;
    // Each varint must end within the list.
    auto read = [&]() {
        std::uint64_t value = 0;
        if (!read_varint(list.data(), list.size(), at, value)) corrupt();
        return static_cast<std::uint32_t>(low31(value));
    };
    std::int64_t position = 0;  // column in the high 32 bits
    while (at < list.size()) {
        std::uint32_t value = read();
        if (value <= 1) {
            // 0 is no valid entry; the module would read it as the
            // previous position once more.
            if (value == 0) corrupt();
            const std::int64_t column = std::int64_t{read()} << 32;
            value = read();
            if (value < 2) corrupt();
            position = column + ((value - 2) & 0x7FFFFFFF);
        } else {
            position = (position & (std::int64_t{0x7FFFFFFF} << 32)) + ((position + (value - 2)) & 0x7FFFFFFF);
        }
        sum.add(row, static_cast<int>(position >> 32), static_cast<int>(position & 0x7FFFFFFF), term_hash);
    }
}

// Merges the segments' entries (newest segment first in `readers`) and
// sums them.
std::uint64_t sum_merged_entries(std::vector<std::unique_ptr<SegmentReader>>& readers) {
    FullTextEntrySum sum;
    std::vector<std::uint8_t> positions;
    std::vector<SegmentReader*> group;
    std::string term;
    while (true) {
        const std::string* lowest = nullptr;
        for (const auto& r : readers)
            if (!r->at_end() && (!lowest || compare_terms(r->term(), *lowest) < 0)) lowest = &r->term();
        if (!lowest) break;
        term = *lowest;
        group.clear();
        for (const auto& r : readers)
            if (!r->at_end() && r->term() == term) {
                r->take_term();
                group.push_back(r.get());
            }
        const std::uint64_t term_hash = FullTextEntrySum::term_hash(term);

        auto add = [&](SegmentReader& r) {
            positions.clear();
            r.read_positions(positions);
            add_positions(sum, r.row(), term_hash, positions);
        };
        auto left_term = [](const SegmentReader* r) { return r->at_end() || r->new_term(); };
        while (!group.empty()) {
            // The lowest row id (the newest segment's entry for it stands)
            // and the lowest of the others.
            std::size_t winner = 0;
            for (std::size_t i = 1; i < group.size(); ++i)
                if (group[i]->row() < group[winner]->row()) winner = i;
            const std::int64_t row = group[winner]->row();
            bool shared = false;
            std::int64_t others = INT64_MAX;
            for (std::size_t i = 0; i < group.size(); ++i) {
                if (i == winner) continue;
                if (group[i]->row() == row) shared = true;
                others = std::min(others, group[i]->row());
            }
            SegmentReader& w = *group[winner];
            if (!shared) {
                // A run of rows below every other segment's.
                do {
                    add(w);
                    w.next();
                } while (!left_term(&w) && w.row() < others);
            } else {
                add(w);
                for (SegmentReader* r : group)
                    if (r->row() == row) r->next();
            }
            std::erase_if(group, left_term);
        }
    }
    return sum.value();
}

void check_term_order_within(const Record& leaf) {
    std::string term, previous;
    std::int64_t term_offset = 0;
    int at = leaf.leaf_size();
    while (at < leaf.size()) {
        const int increment = leaf.varint31(at);
        term_offset += increment;
        if (term_offset >= leaf.leaf_size()) corrupt();
        int here = static_cast<int>(term_offset);
        if (term_offset == increment) {
            const int bytes = leaf.varint31(here);
            if (std::int64_t{here} + bytes > leaf.leaf_size()) corrupt();
            term.assign(reinterpret_cast<const char*>(leaf.at(here)), static_cast<std::size_t>(bytes));
        } else {
            const int keep = leaf.varint31(here);
            const int bytes = leaf.varint31(here);
            if (keep > static_cast<int>(term.size()) || std::int64_t{here} + bytes > leaf.leaf_size()) corrupt();
            term.resize(static_cast<std::size_t>(keep));
            term.append(reinterpret_cast<const char*>(leaf.at(here)), static_cast<std::size_t>(bytes));
            if (compare_terms(term, previous) <= 0) corrupt();
        }
        previous = term;
    }
}

// Pages first..last hold no term, and those from `no_rows` on no row id.
void check_empty_pages(FullTextRecords& records, const Segment& segment, std::int64_t first, std::int64_t no_rows,
                       std::int64_t last) {
    Record page;
    for (std::int64_t p = first; p <= last; ++p) {
        page.require(records, leaf_id(segment.id, p));
        if (!page.termless()) corrupt();
        if (p >= no_rows && page.first_rowid_offset() != 0) corrupt();
    }
}

// Walks the index of a long row list: the leaf pages it spans that start
// with a row id, and that row id.
class DoclistIndexReader {
public:
    DoclistIndexReader(FullTextRecords& records, int segment, int page) : records_(records), segment_(segment) {
        for (int level = 0;; ++level) {
            if (level >= kMaxDoclistIndexLevels) corrupt();
            Level& l = levels_.emplace_back();
            l.data.require(records_, doclist_index_id(segment_, level, page));
            if ((l.data.byte(0) & 1) == 0) break;  // the root
        }
        for (Level& l : levels_) step(l);
    }

    bool at_end() const { return levels_[0].at_end; }
    std::int64_t page() const { return levels_[0].page; }
    std::int64_t row() const { return levels_[0].row; }
    void next() { next_at(0); }

private:
    struct Level {
        Record data;
        int offset = 0;
        bool at_end = false;
        std::int64_t page = 0;
        std::int64_t row = 0;
    };

    static bool step(Level& l) {
        if (l.offset == 0) {
            l.offset = 1;
            l.page = l.data.varint31(l.offset);
            l.row = static_cast<std::int64_t>(l.data.varint(l.offset));
        } else {
            int at = l.offset;
            while (at < l.data.size() && l.data.byte(at) == 0) ++at;
            if (at < l.data.size()) {
                l.page += (at - l.offset) + 1;
                if (l.page > INT_MAX) corrupt();
                l.row = static_cast<std::int64_t>(static_cast<std::uint64_t>(l.row) + l.data.varint(at));
                l.offset = at;
            } else {
                l.at_end = true;
            }
        }
        return l.at_end;
    }

    void next_at(std::size_t level) {
        if (!step(levels_[level]) || level + 1 >= levels_.size()) return;
        next_at(level + 1);
        if (levels_[level + 1].at_end) return;
        Level& l = levels_[level];
        l = Level{};
        l.data.require(records_, doclist_index_id(segment_, static_cast<int>(level), levels_[level + 1].page));
        step(l);
    }

    FullTextRecords& records_;
    int segment_;
    std::vector<Level> levels_;
};

// The segment's leaves against its term table.
void check_segment(FullTextRecords& records, const Segment& segment) {
    if (segment.first == 0) return;
    std::int64_t previous_leaf = std::int64_t{segment.first} - 1;
    std::int64_t rows_listed_until = segment.last;  // pages after it up to the next term hold no row id
    Record leaf;
    for (const FullTextRecords::TermPage& entry : records.term_pages(segment.id)) {
        const int page = entry.page;
        if (page < segment.first) continue;  // merged away already
        leaf.require_leaf(records, leaf_id(segment.id, page));
        if (leaf.termless()) corrupt();
        int at = leaf.first_term_offset();
        if (leaf.first_rowid_offset() >= at || at >= leaf.leaf_size()) corrupt();
        const int length = leaf.varint31(at);
        const std::size_t compared = std::min<std::size_t>(static_cast<std::size_t>(length), entry.term.size());
        leaf.check(at, static_cast<std::int64_t>(compared));
        int res = std::memcmp(leaf.at(at), entry.term.data(), compared);
        if (res == 0) res = length - static_cast<int>(entry.term.size());
        if (res < 0) corrupt();
        check_term_order_within(leaf);

        check_empty_pages(records, segment, previous_leaf + 1, rows_listed_until + 1, std::int64_t{page} - 1);

        if (entry.doclist_index) {
            std::int64_t previous = page;
            std::int64_t p = 0;
            Record listed;
            for (DoclistIndexReader index(records, segment.id, page); !index.at_end(); index.next()) {
                for (p = previous + 1; p < index.page(); ++p) {
                    listed.require(records, leaf_id(segment.id, p));
                    if (listed.first_rowid_offset() != 0) corrupt();
                }
                previous = index.page();
                listed.require(records, leaf_id(segment.id, previous));
                int row_at = listed.first_rowid_offset();
                if (row_at >= listed.leaf_size()) corrupt();
                if (static_cast<std::int64_t>(listed.varint(row_at)) != index.row()) corrupt();
            }
            rows_listed_until = p;
        } else {
            rows_listed_until = segment.last;
        }
        previous_leaf = page;
    }
}

}  // namespace

std::uint64_t FullTextEntrySum::term_hash(std::string_view stored_term) {
    TermHasher h;
    h.add(stored_term);
    return h.value();
}

std::uint64_t FullTextEntrySum::term_hash(char index, std::string_view token) {
    TermHasher h;
    h.add(std::string_view(&index, 1));
    h.add(token);
    return h.value();
}

std::uint64_t sum_full_text_index(FullTextRecords& records) {
    const auto levels = read_structure(records);
    for (const auto& level : levels)
        for (const Segment& segment : level) check_segment(records, segment);

    // Newest first: level by level, and within a level the last segment
    // first.
    std::vector<std::unique_ptr<SegmentReader>> readers;
    for (const auto& level : levels)
        for (auto s = level.rbegin(); s != level.rend(); ++s) {
            auto reader = std::make_unique<SegmentReader>(records, *s);
            if (!reader->at_end()) readers.push_back(std::move(reader));
        }
    return sum_merged_entries(readers);
}

bool read_full_text_sizes(std::string_view record, std::span<int> sizes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(record.data());
    std::size_t at = 0;
    for (int& size : sizes) {
        std::uint64_t value = 0;
        if (at >= record.size() || !read_varint(data, record.size(), at, value)) return false;
        size = low31(value);
    }
    return at == record.size();
}

FullTextTotals read_full_text_totals(FullTextRecords& records, int columns) {
    Record r;
    r.require(records, kTotalsId);
    FullTextTotals totals;
    totals.tokens.assign(static_cast<std::size_t>(columns), 0);
    if (r.size() == 0) return totals;
    int at = 0;
    totals.rows = static_cast<std::int64_t>(r.varint(at));
    for (int column = 0; at < r.size() && column < columns; ++column)
        totals.tokens[static_cast<std::size_t>(column)] = static_cast<std::int64_t>(r.varint(at));
    return totals;
}

}  // namespace tw
