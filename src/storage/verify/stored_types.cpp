#include "storage/verify/stored_types.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/verify/store_schema.hpp"
#include "util/display_text.hpp"

namespace tw {

namespace {

// Indexed by the numeric value of `sql::ColumnType`, as `ColumnTypes::allowed` is, so its order
// has to follow that enum's.
constexpr std::array<std::string_view, 5> kTypeNames = {"integer", "real", "text", "blob", "null"};

// The storage type a declared column type stands for, when it is one of
// those this program declares.
std::optional<sql::ColumnType> declared(std::string_view type) {
    // Any other declared type, or none, gives no rule, and `read_rules` then skips the column
    // entirely.
    if (type == "TEXT") return sql::ColumnType::Text;
    if (type == "INTEGER") return sql::ColumnType::Integer;
    if (type == "BLOB") return sql::ColumnType::Blob;
    return std::nullopt;
}

std::vector<TableTypes> read_rules() {
    sql::Db db = made_schema();
    std::vector<TableTypes> out;
    for (const SchemaObject& o : read_schema(db)) {
        // Virtual tables are skipped; their shadow tables are ordinary tables and are read like
        // any other, keeping only their typed columns.
        if (o.type != "table" || !o.sql || o.sql->starts_with("CREATE VIRTUAL")) continue;
        TableTypes table{o.name, {}};
        // The count tells a lone INTEGER key (the row id alias) from an INTEGER column of a
        // composite key: for PRIMARY KEY (a, b), both columns keep their rules.
        const std::int64_t key_columns =
            db.query_one<std::int64_t>("SELECT count(*) FROM pragma_table_info(?) WHERE pk > 0", o.name).value_or(0);
        auto st = db.prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)");
        st.bind_text(1, o.name);
        while (st.step()) {
            const std::optional<sql::ColumnType> type = declared(st.text_view(1));
            const bool key = st.int64(3) > 0;
            // An INTEGER PRIMARY KEY of its own is the row id: always an integer.
            if (!type || (key && key_columns == 1 && *type == sql::ColumnType::Integer)) continue;
            ColumnTypes column{st.text(0), {}};
            column.allowed[static_cast<std::size_t>(*type)] = true;
            // A key is never NULL here, although SQLite would store one.
            column.allowed[static_cast<std::size_t>(sql::ColumnType::Null)] = st.int64(2) == 0 && !key;
            table.columns.push_back(std::move(column));
        }
        // A table left with no typed column gets no entry, so `stored_type_rules(name)` throws for
        // it.
        if (!table.columns.empty()) out.push_back(std::move(table));
    }
    return out;
}

}  // namespace

const ColumnTypes* TableTypes::find(std::string_view column) const {
    for (const ColumnTypes& c : columns)
        if (c.column == column) return &c;
    return nullptr;
}

const std::vector<TableTypes>& stored_type_rules() {
    static const std::vector<TableTypes> rules = read_rules();
    return rules;
}

const TableTypes& stored_type_rules(std::string_view table) {
    for (const TableTypes& t : stored_type_rules())
        if (t.table == table) return t;
    throw std::logic_error("no type rules for table " + std::string(table));
}

std::string_view stored_type_name(sql::ColumnType type) { return kTypeNames[static_cast<std::size_t>(type)]; }

std::string stored_type_problem(std::string_view column, sql::ColumnType type) {
    return fmt::format("{} is stored as {}, which this program never writes there", column, stored_type_name(type));
}

// For columns `a TEXT NOT NULL` and `b INTEGER` this builds SELECT rowid, a, b FROM t WHERE
// typeof(a) NOT IN ('text') OR typeof(b) NOT IN ('integer', 'null'), with the names quoted by
// `sql_name`.
Findings find_type_damage(sql::Db& conn, const TableTypes& rules) {
    // Only the rows that break a rule come back; a value's type is read
    // from its record's header, not the value itself.
    std::string columns, wrong;
    for (const ColumnTypes& c : rules.columns) {
        std::string allowed;
        for (std::size_t t = 0; t < kTypeNames.size(); ++t)
            if (c.allowed[t]) allowed += fmt::format("{}'{}'", allowed.empty() ? "" : ", ", kTypeNames[t]);
        columns += ", " + sql_name(c.column);
        wrong += fmt::format("{}typeof({}) NOT IN ({})", wrong.empty() ? "" : " OR ", sql_name(c.column), allowed);
    }
    Findings found;
    sql::Statement row =
        conn.prepare(fmt::format("SELECT rowid{} FROM {} WHERE {}", columns, sql_name(rules.table), wrong));
    while (row.step()) {
        for (std::size_t i = 0; i < rules.columns.size(); ++i) {
            // The row's columns are shifted by one, since column 0 is the rowid.
            const sql::ColumnType type = row.column_type(static_cast<int>(i) + 1);
            if (rules.columns[i].allows(type)) continue;
            found.add(escape_for_display(fmt::format("{} row {}: {}", rules.table, row.int64(0),
                                                     stored_type_problem(rules.columns[i].column, type))));
            // Only the first offending column of a row is reported, even when several are wrong.
            break;
        }
    }
    return found;
}

}  // namespace tw
