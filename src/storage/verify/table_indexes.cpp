/*
 * Checks that each index of this program's schema, as stored, holds exactly one entry for each row
 * of its table, under that row's keys and in strictly rising order. The definitions come from a
 * freshly made schema and are cached; the constructor keeps only stored indexes whose SQL text
 * matches, collects each table's distinct key expressions, and splits each table into row-id
 * ranges. `pieces` returns closures, one per non-empty part reading table rows and one per index
 * reading its entries, each writing only its own `Rows` or `Index`. `finish` then compares each
 * index's entry count and sum of keyed entry hashes with the totals over its table's parts; being
 * sums, they do not depend on the order in which pieces ran. The hash key is random for each
 * check.
 */
#include "storage/verify/table_indexes.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "storage/verify/id_ranges.hpp"
#include "storage/verify/store_schema.hpp"
#include "storage/verify/stored_value.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

// Trims spaces, tabs and newlines only; all-blank text gives an empty string.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n");
    return std::string(text.substr(first, last - first + 1));
}

// The key expressions of "CREATE INDEX name ON table(key, key, ...)".
std::vector<std::string> keys_of(std::string_view sql) {
    const auto on = sql.find(" ON ");
    const auto open = on == std::string_view::npos ? on : sql.find('(', on);
    const auto close = sql.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        throw std::logic_error("an index of the schema has no key list: " + std::string(sql));
    std::vector<std::string> keys;
    // Depth keeps commas inside a call's parentheses from splitting a key: "ON t(lower(a, b), c)"
    // gives "lower(a, b)" and "c".
    int depth = 0;
    std::size_t start = open + 1;
    for (std::size_t i = open + 1; i < close; ++i) {
        if (sql[i] == '(') ++depth;
        if (sql[i] == ')') --depth;
        if (sql[i] == ',' && depth == 0) {
            keys.push_back(trimmed(sql.substr(start, i - start)));
            start = i + 1;
        }
    }
    keys.push_back(trimmed(sql.substr(start, close - start)));
    return keys;
}

std::vector<IndexDefinition> read_definitions() {
    sql::Db db = made_schema();
    std::vector<IndexDefinition> out;
    for (const SchemaObject& o : read_schema(db)) {
        if (o.type != "index") continue;
        IndexDefinition index{o.name, o.table, {}, false, o.sql};
        std::vector<std::string> columns;
        // `WHERE key` drops the row id that SQLite appends; an expression key has a NULL name,
        // kept as an empty string, so it only counts here.
        auto info = db.prepare("SELECT name, \"desc\", coll FROM pragma_index_xinfo(?) WHERE key ORDER BY seqno");
        info.bind_text(1, o.name);
        while (info.step()) {
            // The order this check holds the entries to.
            if (info.int64(1) != 0 || info.text_view(2) != "BINARY")
                throw std::logic_error("an index of the schema is not in rising binary order: " + o.name);
            columns.push_back(info.is_null(0) ? std::string() : info.text(0));
        }
        // An index SQLite makes for a UNIQUE constraint has no SQL text; its column names serve as
        // its keys.
        index.keys = o.sql ? keys_of(*o.sql) : columns;
        if (index.keys.size() != columns.size())
            throw std::logic_error("the key list of an index of the schema is not understood: " + o.name);
        index.unique = db.query_one<std::int64_t>("SELECT \"unique\" FROM pragma_index_list(?) WHERE name = ?", o.table,
                                                  o.name)
                           .value_or(0) != 0;
        out.push_back(std::move(index));
    }
    return out;
}

// Seeded by the index's position, so two indexes over the same keys still hash their entries
// differently.
std::uint64_t index_seed(const HashKey& key, std::size_t index) { return mix64(key[1] + index); }

std::uint64_t entry_hash(const HashKey& key, std::uint64_t h, std::int64_t row) {
    // Multiplying by an odd number is one-to-one modulo 2^64, so distinct row ids stay distinct
    // before mixing.
    return mix64(h ^ (static_cast<std::uint64_t>(row) * (key[3] | 1)));
}

// One line of an EXPLAIN listing: its opcode and operands.
struct Op {
    std::string opcode;
    std::int64_t p1 = 0, p2 = 0, p3 = 0;
};

}  // namespace

const std::vector<IndexDefinition>& indexes_this_program_makes() {
    static const std::vector<IndexDefinition> indexes = read_definitions();
    return indexes;
}

// Runs EXPLAIN over the statement and accepts it only when its single read of the main database is
// the b-tree at `root`, plus at most one at `also_opened`, so SQLite cannot answer from another
// index or from the table instead.
void require_reads_only(sql::Db& conn, std::string_view sql, std::int64_t root, std::int64_t also_opened) {
    std::vector<Op> program;
    for (sql::Statement st = conn.prepare(fmt::format("EXPLAIN {}", sql)); st.step();)
        program.push_back(Op{st.text(1), st.int64(2), st.int64(3), st.int64(4)});
    std::optional<std::int64_t> reading, unused;
    for (const Op& op : program) {
        if (op.opcode != "OpenRead") continue;
        if (op.p3 == 0 && op.p2 == root && !reading)
            reading = op.p1;
        else if (op.p3 == 0 && op.p2 == also_opened && also_opened != 0 && !unused)
            unused = op.p1;
        else
            throw Error(fmt::format("verify's statement reads more than it checks: {}", sql));
    }
    // Every operation on a cursor works on the one reading the b-tree. (A
    // deferred seek of the table only marks where a read of it would go.)
    static const std::set<std::string, std::less<>> kCursorOps = {
        "Column", "Rowid", "IdxRowid", "RowData", "Rewind", "Last", "Next", "Prev", "SeekGE", "SeekGT", "SeekLE",
        "SeekLT", "SeekRowid", "NotExists", "NotFound", "Found", "IdxGE", "IdxGT", "IdxLE", "IdxLT", "DeferredSeek",
        "FinishSeek", "NullRow", "Count", "SeekEnd", "SeekScan", "IfNoHope", "NoConflict", "Sequence"};
    for (const Op& op : program)
        if (kCursorOps.contains(op.opcode) && op.p1 != reading)
            throw Error(fmt::format("verify's statement reads more than it checks: {}", sql));
    // No read of `root` at all means SQLite answers from something else, which cannot vouch for
    // that b-tree.
    if (!reading) throw Error(fmt::format("verify's statement does not read what it checks: {}", sql));
}

// Each distinct expression is hashed once per row; every index then combines its keys' hashes in
// its own key order from its seed, the same seed-then-mix order `read_index` uses for an entry.
void TableIndexesCheck::Rows::add_row(std::int64_t row, sqlite3_stmt* st, int first) {
    const Keys& k = *keys_;
    for (std::size_t e = 0; e < k.expressions.size(); ++e)
        hashes_[e] = keyed_column_hash(*k.key, st, first + static_cast<int>(e));
    for (std::size_t i = 0; i < k.uses.size(); ++i) {
        std::uint64_t h = k.seeds[i];
        for (const std::size_t e : k.uses[i]) h = mix64(h ^ hashes_[e]);
        sums_[i] += entry_hash(*k.key, h, row);
    }
    ++rows_;
}

TableIndexesCheck::TableIndexesCheck(sql::Db& conn, std::size_t table_parts, std::string_view read_elsewhere)
    : key_(random_hash_key()) {
    std::map<std::string, std::pair<std::optional<std::string>, std::int64_t>> stored;  // index: sql, root
    std::map<std::string, std::int64_t> table_roots;
    for (auto st = conn.prepare("SELECT type, name, sql, rootpage FROM sqlite_schema WHERE type IN ('index', 'table')");
         st.step();) {
        // A schema row whose name is not a text or whose root page is not an integer is ignored.
        if (st.column_type(1) != sql::ColumnType::Text || st.column_type(3) != sql::ColumnType::Integer) continue;
        const std::optional<std::string> sql =
            st.column_type(2) == sql::ColumnType::Text ? std::optional(st.text(2)) : std::nullopt;
        if (st.text_view(0) == "index")
            stored[st.text(1)] = {sql, st.int64(3)};
        else
            table_roots[st.text(1)] = st.int64(3);
    }
    for (const IndexDefinition& d : indexes_this_program_makes()) {
        const auto found = stored.find(d.name);
        // An index that is missing, whose stored SQL differs from the made one, or whose table is
        // missing gets no check here.
        if (found == stored.end() || found->second.first != d.sql || !table_roots.contains(d.table)) continue;
        auto keys = std::find_if(keys_.begin(), keys_.end(), [&](const Rows::Keys& k) { return k.table == d.table; });
        if (keys == keys_.end()) {
            keys_.push_back(Rows::Keys{d.table, table_roots[d.table], &key_, {}, {}, {}, {}});
            keys = std::prev(keys_.end());
        }
        // Each key expression once, however many indexes use it.
        auto& use = keys->uses.emplace_back();
        for (const std::string& k : d.keys) {
            auto at = std::find(keys->expressions.begin(), keys->expressions.end(), k);
            if (at == keys->expressions.end()) at = keys->expressions.insert(keys->expressions.end(), k);
            use.push_back(static_cast<std::size_t>(at - keys->expressions.begin()));
        }
        keys->indexes.push_back(indexes_.size());
        keys->seeds.push_back(index_seed(key_, indexes_.size()));
        // `indexes` and `seeds` run in parallel; the seed uses this position in `indexes_`, which
        // `read_index` recomputes from the entry's address.
        indexes_.push_back(Index{&d, found->second.second, 0, 0, {}});
    }
    // Every `Keys` exists before this loop, so the pointers that `rows_of` takes into `keys_` are
    // taken only once it is complete.
    for (const Rows::Keys& keys : keys_) {
        // This table gets no part and no range query here.
        if (keys.table == read_elsewhere) continue;
        auto range = conn.prepare(fmt::format("SELECT min(rowid), max(rowid) FROM {}", sql_name(keys.table)));
        // An empty table still gets one part with the empty range 1..0: `pieces` skips it, but
        // `finish` counts its zero rows.
        if (!range.step() || range.is_null(0)) {
            rows_of(keys.table);
            continue;
        }
        const std::int64_t first = range.int64(0), last = range.int64(1);
        // Equal spans of row ids, a part for every so many rows at most
        // (a small table is read in one); the last part takes what is left.
        constexpr std::uint64_t kRowsPerPart = 50'000;
        for (const IdRange& r : id_ranges(first, last, kRowsPerPart, table_parts)) {
            Rows& part = rows_of(keys.table);
            part.first_row_ = r.first;
            part.last_row_ = r.last;
        }
    }
}

const std::vector<std::string>& TableIndexesCheck::key_expressions(std::string_view table) const {
    static const std::vector<std::string> none;
    for (const Rows::Keys& k : keys_)
        if (k.table == table) return k.expressions;
    return none;
}

TableIndexesCheck::Rows& TableIndexesCheck::rows_of(std::string_view table) {
    Rows& part = parts_.emplace_back();
    part.table_ = std::string(table);
    // The constructor makes one `Keys` per table, so at most one matches.
    for (const Rows::Keys& k : keys_)
        if (k.table == table) part.keys_ = &k;
    if (part.keys_) {
        part.root_ = part.keys_->root;
        part.sums_.assign(part.keys_->indexes.size(), 0);
        part.hashes_.assign(part.keys_->expressions.size(), 0);
    }
    part.first_row_ = 1;
    part.last_row_ = 0;
    return part;
}

// The closures capture `this` and references into `parts_` and `indexes_`, so the check must
// outlive them and neither vector may grow meanwhile.
std::vector<std::function<void(sql::Db&)>> TableIndexesCheck::pieces() {
    std::vector<std::function<void(sql::Db&)>> out;
    for (Rows& part : parts_)
        if (part.keys_ && part.first_row_ <= part.last_row_)
            out.push_back([this, &part](sql::Db& conn) { read_rows(conn, part); });
    for (Index& index : indexes_) out.push_back([this, &index](sql::Db& conn) { read_index(conn, index); });
    return out;
}

void TableIndexesCheck::read_index(sql::Db& conn, Index& index) const {
    const IndexDefinition& d = *index.definition;
    std::string keys;
    for (const std::string& k : d.keys) keys += k + ", ";
    const std::string sql =
        fmt::format("SELECT {}rowid FROM {} INDEXED BY {}", keys, sql_name(d.table), sql_name(d.name));
    const std::int64_t table_root =
        conn.query_one<std::int64_t>("SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = ?", d.table)
            .value_or(0);
    // The table itself may also be opened, as the index query may look at it.
    require_reads_only(conn, sql, index.root, table_root);

    const int n = static_cast<int>(d.keys.size());
    const std::uint64_t seed = index_seed(key_, static_cast<std::size_t>(&index - indexes_.data()));
    std::vector<StoredValue> previous(static_cast<std::size_t>(n)), current(static_cast<std::size_t>(n));
    std::int64_t previous_row = 0;
    bool out_of_order = false, repeated_key = false;
    sql::Statement st = conn.prepare(sql);
    sqlite3_stmt* s = st.handle();
    while (st.step()) {
        std::uint64_t h = seed;
        bool has_null = false;
        for (int k = 0; k < n; ++k) {
            StoredValue& v = current[static_cast<std::size_t>(k)];
            v.read(s, k);
            has_null |= v.type == sql::ColumnType::Null;
            h = mix64(h ^ keyed_value_hash(key_, v.type, v.integer, v.real, v.bytes));
        }
        // The row id is the column after the n keys.
        const std::int64_t row = sqlite3_column_int64(s, n);
        if (index.entries > 0) {
            int c = 0;
            for (int k = 0; k < n && c == 0; ++k)
                c = compare_stored(previous[static_cast<std::size_t>(k)], current[static_cast<std::size_t>(k)]);
            // Entries with a NULL key may repeat in a unique index; a repeat is reported once per
            // index.
            if (c == 0 && d.unique && !has_null && !repeated_key) {
                repeated_key = true;
                index.order.add(escape_for_display(
                    fmt::format("index {} holds one key for two rows ({} and {}) of {}, whose key is unique", d.name,
                                previous_row, row, d.table)));
            }
            // Equal keys are ordered by row id, as SQLite appends it to each entry; a tie or a
            // fall means the entries are not strictly rising.
            if (c == 0) c = previous_row < row ? -1 : previous_row > row ? 1 : 0;
            if (c >= 0 && !out_of_order) {
                out_of_order = true;
                index.order.add(escape_for_display(fmt::format(
                    "index {} holds its entries out of order (row {} after row {}): a look-up misses entries",
                    d.name, row, previous_row)));
            }
        }
        // Swapping keeps both buffers for reuse by the next entry.
        std::swap(previous, current);
        previous_row = row;
        ++index.entries;
        index.sum += entry_hash(key_, h, row);
    }
}

void TableIndexesCheck::read_rows(sql::Db& conn, Rows& part) const {
    std::string columns;
    for (const std::string& e : part.keys_->expressions) columns += ", " + e;
    // NOT INDEXED makes SQLite read the table's own b-tree, limited to this part's row ids.
    const std::string sql = fmt::format("SELECT rowid{} FROM {} NOT INDEXED WHERE rowid BETWEEN ?1 AND ?2", columns,
                                        sql_name(part.table_));
    require_reads_only(conn, sql, part.root_);
    sql::Statement st = conn.prepare(sql);
    st.bind_int64(1, part.first_row_);
    st.bind_int64(2, part.last_row_);
    sqlite3_stmt* s = st.handle();
    while (st.step()) part.add_row(sqlite3_column_int64(s, 0), s, 1);
}

Findings TableIndexesCheck::finish() const {
    // A part that recorded a failure has it rethrown before any finding is made.
    for (const Rows& part : parts_)
        if (part.failure_) std::rethrow_exception(part.failure_);
    Findings problems;
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
        const Index& index = indexes_[i];
        const IndexDefinition& d = *index.definition;
        std::uint64_t rows = 0, sum = 0;
        for (const Rows& part : parts_) {
            if (!part.keys_ || part.table_ != d.table) continue;
            // Every part of a table shares the table's `Keys`, whose `indexes` holds each of the
            // table's checked indexes, so the lookup always finds `i`.
            const auto at = std::find(part.keys_->indexes.begin(), part.keys_->indexes.end(), i);
            rows += part.rows_;
            sum += part.sums_[static_cast<std::size_t>(at - part.keys_->indexes.begin())];
        }
        problems.add(index.order);
        // The sums are compared only when the counts agree, so one kind of damage gives one
        // finding.
        if (index.entries != rows)
            problems.add(escape_for_display(fmt::format("index {} holds {} entries for the {} rows of {}", d.name,
                                                        index.entries, rows, d.table)));
        else if (index.sum != sum)
            problems.add(escape_for_display(fmt::format(
                "index {} does not hold the rows of {} under their keys (an entry's key or row differs)", d.name,
                d.table)));
    }
    return problems;
}

// Runs every piece in turn on the one connection.
Findings find_index_damage(sql::Db& conn) {
    TableIndexesCheck check(conn);
    for (auto& piece : check.pieces()) piece(conn);
    return check.finish();
}

}  // namespace tw
