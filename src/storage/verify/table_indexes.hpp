// The check of the tables' indexes, part of `verify`.
//
// Searches find events, sessions, contents and state through the indexes
// SQLite keeps beside each table, and an index is covered by no hash: an
// index rebuilt without some of its rows and given back its definition, an
// entry removed or added, or an entry under another key, makes a search
// miss rows or return others while every event still verifies. SQLite's
// quick check does not look inside an index, and its full check looks each
// row up in each index, which costs several times as long.
//
// This check holds every index of the schema this program makes to its
// table, in time linear in the index's size: each index is read in its
// own order (the key values as the index stores them, never through its
// table), and must hold its entries rising in SQLite's order (so every
// look-up of a key reaches where the key is), with no key twice in an
// index of unique keys; its table is read row by row, each row's key
// computed as SQLite computes it for the index. Both sides add up a keyed
// hash of every entry (the key's values with their types, and the row),
// and the sums and counts must agree: then the index holds exactly one
// entry for each row of its table, under that row's key, and nothing else,
// and answers every query as the index rebuilt from the table would.
//
// The work comes in pieces (each index, each part of a table's rows) that
// run on any connections reading one snapshot (store_snapshot.hpp), side
// by side; `finish` compares what they found.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/verify/findings.hpp"
#include "storage/verify/keyed_hash.hpp"

struct sqlite3_stmt;

namespace tw {

// An index as this program defines it.
struct IndexDefinition {
    std::string name;
    std::string table;
    std::vector<std::string> keys;  // the key's SQL expressions, in the index's order
    bool unique = false;
    std::optional<std::string> sql;  // as SQLite keeps it (none for an index a constraint makes)
};

// Every index of the schema this program makes.
const std::vector<IndexDefinition>& indexes_this_program_makes();

class TableIndexesCheck {
public:
    // The rows of one table (or one range of its row ids), as a reader of
    // them hands them over: each row's id and the values of the table's key
    // expressions (`key_expressions`).
    class Rows {
    public:
        // The current row of `st`: its id, and the key expressions' values
        // in the columns from `first` on.
        void add_row(std::int64_t row, sqlite3_stmt* st, int first);

        // A reading that did not finish: the indexes of the table cannot
        // be compared with it.
        void failed(std::exception_ptr failure) { failure_ = std::move(failure); }

    private:
        friend class TableIndexesCheck;
        // The keys of a table's indexes.
        struct Keys {
            std::string table;
            std::int64_t root = 0;
            const HashKey* key = nullptr;
            std::vector<std::string> expressions;        // each once
            std::vector<std::size_t> indexes;            // into indexes_
            std::vector<std::vector<std::size_t>> uses;  // per index: its keys, by position in `expressions`
            std::vector<std::uint64_t> seeds;            // per index
        };
        const Keys* keys_ = nullptr;
        std::string table_;
        std::int64_t first_row_ = 0, last_row_ = 0;
        std::int64_t root_ = 0;
        // What the rows give, one per index of the table.
        std::vector<std::uint64_t> sums_;
        std::uint64_t rows_ = 0;
        std::vector<std::uint64_t> hashes_;  // of the current row's key values
        std::exception_ptr failure_;
    };

    // Finds, through `conn` (in its open read transaction), which of the
    // program's indexes the store holds as the program defines them (one
    // defined otherwise is the schema check's finding) and the row ids of
    // their tables. `table_parts`: how many pieces each table's rows are
    // read in. The rows of `read_elsewhere` (a table name, or empty) are
    // not read here: whoever reads them hands them to `rows_of`.
    TableIndexesCheck(sql::Db& conn, std::size_t table_parts = 1, std::string_view read_elsewhere = {});

    // The key expressions of the indexes of `table`, each once, in the
    // order `Rows::add_row` takes their values (empty when the store holds
    // none of them).
    const std::vector<std::string>& key_expressions(std::string_view table) const;

    // A new part of the rows of `table` (named in the constructor), for a
    // reader of them; made before the pieces run.
    Rows& rows_of(std::string_view table);

    // Pieces of work, each to run once on a connection reading the same
    // snapshot as `conn`. Each writes only its own part of the check.
    std::vector<std::function<void(sql::Db&)>> pieces();

    // After every piece ran: the indexes that do not hold exactly their
    // tables' rows. A reading that failed throws its failure.
    Findings finish() const;

private:
    struct Index {
        const IndexDefinition* definition = nullptr;
        std::int64_t root = 0;
        // What the index holds.
        std::uint64_t entries = 0;
        std::uint64_t sum = 0;
        Findings order;
    };

    void read_index(sql::Db& conn, Index& index) const;
    void read_rows(sql::Db& conn, Rows& part) const;

    HashKey key_;
    std::vector<Index> indexes_;
    std::deque<Rows::Keys> keys_;  // per table
    std::deque<Rows> parts_;
};

// The check run through one connection: every piece in turn.
Findings find_index_damage(sql::Db& conn);

// Throws unless `sql`'s program reads the b-tree at `root` alone: every
// column and row id it reads comes from the cursor opened on that b-tree,
// and no other b-tree but `also_opened` (opened but never read) is opened.
void require_reads_only(sql::Db& conn, std::string_view sql, std::int64_t root, std::int64_t also_opened = 0);

}  // namespace tw
