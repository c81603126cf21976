// The check of the full-text index, part of `verify`'s check of the
// database file.
//
// The index is kept by triggers beside the events, so nothing in the chain
// covers it: index pages rewritten, or a row's entries removed, make
// searches miss events while every event still verifies. The check reads
// the index's records as they are stored (full_text_index.hpp) and the
// events it was built from, in one read transaction, and finds what
// SQLite's own check of the index finds:
//  - the index's records are sound and agree with its term table;
//  - its entries are exactly those of the events' indexed texts
//    (`message`, `command_line`, `target`) as the index's tokenizer splits
//    them: each row's tokens at their positions, no more and no fewer;
//  - the stored token counts of each row, and the totals over all rows,
//    are those of the texts, with one size row per indexed row.
// SQLite's module runs its own check only from a statement that writes,
// which would hold the store's write lock (and the agent's writes) for the
// whole check and fail on a store this account may only read; this one
// only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

// What the check read of the index's records.
struct FullTextReading {
    std::uint64_t record_bytes = 0;  // bytes read
    std::uint64_t record_reads = 0;  // pieces read
};

// The problem the full-text index's check finds through `conn` (any
// connection to the store, read-only is enough), or nothing when the
// index is sound. Runs in a read transaction of its own, so the
// connection must have none open. Damage that SQLite meets while reading
// is the check's finding; any other failure throws. `reading`, when
// given, gets what the check read of the index's records.
std::optional<std::string> find_full_text_damage(sql::Db& conn, FullTextReading* reading = nullptr);

}  // namespace tw
