// What the events' indexed texts give the full-text index: each row's
// texts (`message`, `command_line`, `target`, in the index's column order)
// split by the index's tokenizer, taken from SQLite's full-text module,
// into terms at their positions, summed as the index's entries are
// (entry_sum.hpp), and the tokens per column. Each row's stored token
// counts are checked on the way: an indexed row must have its counts, one
// per column, those of its texts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/verify/keyed_hash.hpp"

struct sqlite3_stmt;

namespace tw {

// The index as the schema declares it: its columns, and the longest term
// it holds (the byte naming the index, and a trigram of three characters,
// each written in at most four bytes).
inline constexpr int kFullTextColumns = 3;
inline constexpr std::size_t kFullTextMaxTermBytes = 1 + 3 * 4;

struct IndexedTexts {
    std::uint64_t entries = 0;  // the sum of the entries
    std::vector<std::int64_t> tokens = std::vector<std::int64_t>(kFullTextColumns, 0);
    std::int64_t size_rows = 0;  // rows of the index's size table

    void add(const IndexedTexts& other);
};

// The texts of the events whose ids lie in [first, last], handed over row
// by row in id order by whoever reads the events, against the index's
// size rows of those ids, which the part reads through `conn`.
class IndexedTextsPart {
public:
    IndexedTextsPart(sql::Db& conn, const HashKey& key, std::int64_t first, std::int64_t last);
    ~IndexedTextsPart();
    IndexedTextsPart(const IndexedTextsPart&) = delete;
    IndexedTextsPart& operator=(const IndexedTextsPart&) = delete;

    // The row `id`, whose texts (`message`, `command_line`, `target`) are
    // the columns `columns` of the current row of `st`. Throws
    // FullTextIndexCorrupt when its stored token counts are missing or
    // differ from its texts'.
    void add_row(std::int64_t id, sqlite3_stmt* st, const std::array<int, kFullTextColumns>& columns);

    // After the last row: what the texts give, and the size rows counted.
    IndexedTexts finish();

private:
    struct Reading;
    std::unique_ptr<Reading> reading_;
    IndexedTexts texts_;
};

// The events whose ids lie in [first, last] and the index's size rows of
// those ids, read through `conn`. Throws as IndexedTextsPart does.
IndexedTexts read_indexed_texts(sql::Db& conn, const HashKey& key, std::int64_t first, std::int64_t last);

}  // namespace tw
