#include "storage/verify/full_text/full_text_index.hpp"

#include <algorithm>
#include <memory>

#include "storage/verify/full_text/index_structure.hpp"
#include "storage/verify/full_text/segment_leaves.hpp"
#include "storage/verify/full_text/term_table.hpp"

namespace tw {

using namespace full_text;

namespace {

// Up to this many segments are read once, checked while they are merged;
// more (which the module's merging never leaves) are first checked one by
// one, then merged.
constexpr std::size_t kSegmentsCheckedWhileMerging = 16;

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

}  // namespace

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
