/*
 * Reads the events table once for the chain check, the full-text check and the index check
 * together. The constructor builds a single SELECT of the chain columns followed by the index key
 * expressions, cuts the ids from min to max into ranges, and gives each range its own ChainPart.
 * pieces() returns one closure per range; each closure reads its range on the connection it is
 * handed. chain_report joins the parts once every piece has run. The closures capture this, so the
 * EventRows object must outlive them.
 */
#include "storage/verify/event_rows.hpp"

#include <fmt/format.h>

#include "storage/verify/id_ranges.hpp"

namespace tw {

namespace {

// The columns of the index's texts among the chain's (kChainColumns):
// `message`, `command_line`, `target`.
constexpr std::array<int, kFullTextColumns> kTextColumns = {12, 20, 11};
// The index key expressions come after these 21 chain columns, and the index check reads its keys
// from this column on.
constexpr int kChainColumnCount = 21;

// Rows a range holds at least.
constexpr std::uint64_t kRowsPerRange = 20'000;

}  // namespace

EventRows::EventRows(sql::Db& first, std::size_t parts, bool chain, FullTextCheck* full_text,
                     TableIndexesCheck* indexes)
    : chain_(chain), full_text_(full_text && full_text->declared() ? full_text : nullptr),
      indexes_(indexes && !indexes->key_expressions("events").empty() ? indexes : nullptr) {
    if (chain_) anchor_ = chain_anchor(first);
    std::string keys;
    if (indexes_)
        for (const std::string& e : indexes_->key_expressions("events")) keys += ", " + e;
    // NOT INDEXED makes the rows come from the table itself, not through any of its indexes.
    sql_ = fmt::format("SELECT {}{} FROM events NOT INDEXED WHERE id BETWEEN ?1 AND ?2 ORDER BY id", kChainColumns,
                       keys);
    // The table's root page, or 0 when no events table is listed, is handed to require_reads_only
    // together with the statement.
    root_ = first.query_one<std::int64_t>("SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = 'events'")
                .value_or(0);

    // Ranges of equal spans of ids; the first and the last reach to the
    // ends, so every row is read by one of them.
    std::int64_t low = 0, high = 0;
    {
        sql::Statement range = first.prepare("SELECT min(id), max(id) FROM events");
        // On an empty table min and max are NULL, so low and high both stay 0.
        if (range.step() && !range.is_null(0)) {
            low = range.int64(0);
            high = range.int64(1);
        }
    }
    for (const IdRange& r : id_ranges(low, high, kRowsPerRange, parts, true))
        ranges_.push_back(Range{r.first, r.last, indexes_ ? &indexes_->rows_of("events") : nullptr});
    // Each range has its own ChainPart at the same index, so pieces running side by side never
    // write the same part.
    chain_parts_ = std::vector<ChainPart>(ranges_.size());
}

std::vector<std::function<void(sql::Db&)>> EventRows::pieces() {
    std::vector<std::function<void(sql::Db&)>> out;
    for (std::size_t r = 0; r < ranges_.size(); ++r) out.push_back([this, r](sql::Db& conn) { read(conn, r); });
    return out;
}

void EventRows::read(sql::Db& conn, std::size_t index) {
    const Range& range = ranges_[index];
    // Each check's reading of this range, until it fails.
    std::optional<IndexedTextsPart> texts;
    bool texts_alive = full_text_ != nullptr;
    // Reports the full-text failure at most once and ends only the full-text reading of this
    // range; the chain and the index reading go on.
    const auto texts_fail = [&](std::exception_ptr failure) {
        if (!texts_alive) return;
        texts_alive = false;
        full_text_->texts_failed(std::move(failure));
    };
    try {
        require_reads_only(conn, sql_, root_);
        if (texts_alive) {
            try {
                texts.emplace(conn, full_text_->key(), range.first, range.last);
            } catch (...) {
                texts_fail(std::current_exception());
            }
        }
        sql::Statement row = conn.prepare(sql_);
        row.bind_int64(1, range.first);
        row.bind_int64(2, range.last);
        ChainPart& chain = chain_parts_[index];
        while (row.step()) {
            const std::int64_t id = row.int64(0);
            if (chain_) chain.add_row(row);
            if (texts_alive) {
                try {
                    texts->add_row(id, row.handle(), kTextColumns);
                } catch (...) {
                    texts_fail(std::current_exception());
                }
            }
            if (range.index_rows) range.index_rows->add_row(id, row.handle(), kChainColumnCount);
        }
        if (texts_alive) full_text_->add_texts(texts->finish());
    } catch (...) {
        // The rows themselves could not be read: no check has them all.
        texts_fail(std::current_exception());
        if (range.index_rows) range.index_rows->failed(std::current_exception());
        // The failure is rethrown so the piece fails as the chain's error, after the other checks
        // have been told of it.
        throw;
    }
}

ChainReport EventRows::chain_report() { return join_chain(chain_parts_, anchor_); }

}  // namespace tw
