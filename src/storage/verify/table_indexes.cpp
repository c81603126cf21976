#include "storage/verify/table_indexes.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "storage/verify/store_schema.hpp"
#include "storage/verify/stored_value.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

std::string quoted(std::string_view name) { return fmt::format("\"{}\"", name); }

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
        IndexDefinition index{o.name, o.table, {}, false};
        std::vector<std::string> columns;
        auto info = db.prepare("SELECT name, \"desc\", coll FROM pragma_index_xinfo(?) WHERE key ORDER BY seqno");
        info.bind_text(1, o.name);
        while (info.step()) {
            // The order this check holds the entries to.
            if (info.int64(1) != 0 || info.text_view(2) != "BINARY")
                throw std::logic_error("an index of the schema is not in rising binary order: " + o.name);
            columns.push_back(info.is_null(0) ? std::string() : info.text(0));
        }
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

std::uint64_t index_seed(const HashKey& key, std::size_t index) { return mix64(key[1] + index); }

std::uint64_t entry_hash(const HashKey& key, std::uint64_t h, std::int64_t row) {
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
    if (!reading) throw Error(fmt::format("verify's statement does not read what it checks: {}", sql));
}

TableIndexesCheck::TableIndexesCheck(sql::Db& conn, std::size_t table_parts) : key_(random_hash_key()) {
    std::map<std::string, std::pair<std::optional<std::string>, std::int64_t>> stored;  // index: sql, root
    std::map<std::string, std::int64_t> table_roots;
    for (auto st = conn.prepare("SELECT type, name, sql, rootpage FROM sqlite_schema WHERE type IN ('index', 'table')");
         st.step();) {
        if (st.column_type(1) != sql::ColumnType::Text || st.column_type(3) != sql::ColumnType::Integer) continue;
        const std::optional<std::string> sql =
            st.column_type(2) == sql::ColumnType::Text ? std::optional(st.text(2)) : std::nullopt;
        if (st.text_view(0) == "index")
            stored[st.text(1)] = {sql, st.int64(3)};
        else
            table_roots[st.text(1)] = st.int64(3);
    }
    sql::Db made = made_schema();
    const std::vector<SchemaObject> objects = read_schema(made);
    std::map<std::string, std::vector<std::size_t>> by_table;
    for (const IndexDefinition& d : indexes_this_program_makes()) {
        const auto found = stored.find(d.name);
        const auto object = std::find_if(objects.begin(), objects.end(),
                                         [&](const SchemaObject& o) { return o.name == d.name; });
        if (found == stored.end() || object == objects.end() || found->second.first != object->sql ||
            !table_roots.contains(d.table))
            continue;
        by_table[d.table].push_back(indexes_.size());
        indexes_.push_back(Index{&d, found->second.second, 0, 0, {}});
    }
    for (const auto& [table, indexes] : by_table) {
        auto range = conn.prepare(fmt::format("SELECT min(rowid), max(rowid) FROM {}", quoted(table)));
        if (!range.step() || range.is_null(0)) {
            parts_.push_back(TablePart{table, 1, 0, table_roots[table], indexes, {}, {}});
            continue;
        }
        const std::int64_t first = range.int64(0), last = range.int64(1);
        // Equal spans of row ids, a part for every so many rows at most
        // (a small table is read in one); the last part takes what is left.
        constexpr std::uint64_t kRowsPerPart = 50'000;
        const std::uint64_t width = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
        const std::uint64_t parts = std::clamp<std::uint64_t>(width / kRowsPerPart + 1, 1, std::max<std::size_t>(1, table_parts));
        const std::uint64_t span = width / parts + 1;
        std::int64_t from = first;
        for (std::uint64_t p = 0; p < parts; ++p) {
            const bool final = p + 1 == parts || static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(from) < span;
            const std::int64_t to =
                final ? last : static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + span - 1);
            parts_.push_back(TablePart{table, from, to, table_roots[table], indexes, {}, {}});
            if (final) break;
            from = to + 1;
        }
    }
}

std::vector<std::function<void(sql::Db&)>> TableIndexesCheck::pieces() {
    std::vector<std::function<void(sql::Db&)>> out;
    for (TablePart& part : parts_) out.push_back([this, &part](sql::Db& conn) { read_rows(conn, part); });
    for (Index& index : indexes_) out.push_back([this, &index](sql::Db& conn) { read_index(conn, index); });
    return out;
}

void TableIndexesCheck::read_index(sql::Db& conn, Index& index) const {
    const IndexDefinition& d = *index.definition;
    std::string keys;
    for (const std::string& k : d.keys) keys += k + ", ";
    const std::string sql =
        fmt::format("SELECT {}rowid FROM {} INDEXED BY {}", keys, quoted(d.table), quoted(d.name));
    const std::int64_t table_root =
        conn.query_one<std::int64_t>("SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = ?", d.table)
            .value_or(0);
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
            current[static_cast<std::size_t>(k)].read(s, k);
            has_null |= current[static_cast<std::size_t>(k)].type == sql::ColumnType::Null;
            h = mix64(h ^ keyed_column_hash(key_, s, k));
        }
        const std::int64_t row = sqlite3_column_int64(s, n);
        if (index.entries > 0) {
            int c = 0;
            for (int k = 0; k < n && c == 0; ++k)
                c = compare_stored(previous[static_cast<std::size_t>(k)], current[static_cast<std::size_t>(k)]);
            if (c == 0 && d.unique && !has_null && !repeated_key) {
                repeated_key = true;
                index.order.add(escape_for_display(
                    fmt::format("index {} holds one key for two rows ({} and {}) of {}, whose key is unique", d.name,
                                previous_row, row, d.table)));
            }
            if (c == 0) c = previous_row < row ? -1 : previous_row > row ? 1 : 0;
            if (c >= 0 && !out_of_order) {
                out_of_order = true;
                index.order.add(escape_for_display(fmt::format(
                    "index {} holds its entries out of order (row {} after row {}): a look-up misses entries",
                    d.name, row, previous_row)));
            }
        }
        std::swap(previous, current);
        previous_row = row;
        ++index.entries;
        index.sum += entry_hash(key_, h, row);
    }
}

void TableIndexesCheck::read_rows(sql::Db& conn, TablePart& part) const {
    // Each key expression once, however many indexes use it.
    std::vector<std::string> expressions;
    std::vector<std::vector<std::size_t>> uses;  // per index of the part: positions in `expressions`
    for (const std::size_t i : part.indexes) {
        auto& use = uses.emplace_back();
        for (const std::string& k : indexes_[i].definition->keys) {
            auto at = std::find(expressions.begin(), expressions.end(), k);
            if (at == expressions.end()) at = expressions.insert(expressions.end(), k);
            use.push_back(static_cast<std::size_t>(at - expressions.begin()));
        }
    }
    std::string columns;
    for (const std::string& e : expressions) columns += ", " + e;
    const std::string sql = fmt::format("SELECT rowid{} FROM {} NOT INDEXED WHERE rowid BETWEEN ?1 AND ?2", columns,
                                        quoted(part.table));
    require_reads_only(conn, sql, part.root);

    part.entries.assign(part.indexes.size(), 0);
    part.sums.assign(part.indexes.size(), 0);
    std::vector<std::uint64_t> seeds, hashes(expressions.size());
    for (const std::size_t i : part.indexes) seeds.push_back(index_seed(key_, i));
    sql::Statement st = conn.prepare(sql);
    st.bind_int64(1, part.first_row);
    st.bind_int64(2, part.last_row);
    sqlite3_stmt* s = st.handle();
    std::uint64_t rows = 0;
    while (st.step()) {
        const std::int64_t row = sqlite3_column_int64(s, 0);
        for (std::size_t e = 0; e < expressions.size(); ++e)
            hashes[e] = keyed_column_hash(key_, s, static_cast<int>(e) + 1);
        for (std::size_t i = 0; i < uses.size(); ++i) {
            std::uint64_t h = seeds[i];
            for (const std::size_t e : uses[i]) h = mix64(h ^ hashes[e]);
            part.sums[i] += entry_hash(key_, h, row);
        }
        ++rows;
    }
    for (auto& entries : part.entries) entries = rows;
}

Findings TableIndexesCheck::finish() const {
    Findings problems;
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
        const Index& index = indexes_[i];
        const IndexDefinition& d = *index.definition;
        std::uint64_t rows = 0, sum = 0;
        for (const TablePart& part : parts_)
            for (std::size_t j = 0; j < part.indexes.size(); ++j)
                if (part.indexes[j] == i && !part.entries.empty()) {
                    rows += part.entries[j];
                    sum += part.sums[j];
                }
        problems.add(index.order);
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

Findings find_index_damage(sql::Db& conn) {
    TableIndexesCheck check(conn);
    for (auto& piece : check.pieces()) piece(conn);
    return check.finish();
}

}  // namespace tw
