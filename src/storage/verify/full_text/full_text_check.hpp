// The check of the full-text index, part of `verify`.
//
// The index is kept by triggers beside the events, so nothing in the chain
// covers it: index pages rewritten, or a row's entries removed, make
// searches miss events while every event still verifies. The check reads
// the index's records as they are stored (full_text_index.hpp) and the
// events it was built from (indexed_texts.hpp), in one snapshot, and finds
// what SQLite's own check of the index finds:
//  - the index is declared as this program declares it (its columns and
//    tokenizer), in the format version this program reads;
//  - the index's records are sound and agree with its term table;
//  - its entries are exactly those of the events' indexed texts
//    (`message`, `command_line`, `target`) as the index's tokenizer splits
//    them: each row's tokens at their positions, no more and no fewer;
//  - the stored token counts of each row, and the totals over all rows,
//    are those of the texts, with one size row per indexed row.
// Its settings are checked on their own (full_text_settings.hpp).
// SQLite's module runs its own check only from a statement that writes,
// which would hold the store's write lock (and the agent's writes) for the
// whole check and fail on a store this account may only read; this one
// only reads.
//
// The work comes in pieces: the index's records, and the texts in parts of
// the events' ids, which run on any connections reading one snapshot
// (store_snapshot.hpp), side by side; `finish` compares what they found.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/verify/full_text/entry_sum.hpp"
#include "storage/verify/full_text/full_text_index.hpp"
#include "storage/verify/full_text/indexed_texts.hpp"
#include "storage/verify/full_text/stored_records.hpp"

namespace tw {

class FullTextCheck {
public:
    // Reads through `conn` (in its open read transaction) how the index is
    // declared and the range of ids to read; `text_parts`: how many pieces
    // the texts are read in, none when they are read elsewhere and handed
    // to `add_texts`.
    explicit FullTextCheck(sql::Db& conn, std::size_t text_parts = 1);

    // Whether the index is declared so that the texts can be compared
    // with it (else `finish` tells what is wrong).
    bool declared() const { return !declaration_failure_; }
    // The key the texts' entries are summed with.
    const HashKey& key() const { return key_; }
    // What a reading of texts elsewhere found (thread-safe), or the
    // failure that stopped it.
    void add_texts(const IndexedTexts& texts);
    void texts_failed(std::exception_ptr failure);

    // Pieces of work, each to run once on a connection reading the same
    // snapshot as `conn`.
    std::vector<std::function<void(sql::Db&)>> pieces();

    // After every piece ran: the damage found, or nothing. A piece that
    // failed otherwise than on damage throws its error.
    std::optional<std::string> finish() const;

    // What the reading of the index's records read.
    const FullTextReading& reading() const { return reading_; }

private:
    struct TextPart {
        std::int64_t first = 0, last = 0;
        IndexedTexts texts;
        std::exception_ptr failure;
    };

    HashKey key_;
    std::exception_ptr declaration_failure_;
    FullTextEntrySum index_entries_;
    FullTextTotals totals_;
    FullTextReading reading_;
    std::exception_ptr index_failure_;
    std::vector<TextPart> parts_;
    std::mutex mutex_;
    IndexedTexts elsewhere_;
    std::exception_ptr elsewhere_failure_;
};

// The problem the check finds through `conn` (any connection to the
// store, read-only is enough), or nothing when the index is sound. Runs
// in a read transaction of its own, so the connection must have none
// open. Damage that SQLite meets while reading is the check's finding;
// any other failure throws. `reading`, when given, gets what the check
// read of the index's records.
std::optional<std::string> find_full_text_damage(sql::Db& conn, FullTextReading* reading = nullptr);

}  // namespace tw
