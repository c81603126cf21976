/*
 * Compares the store's schema rows with those this program makes. `read_schema` turns each row of
 * `sqlite_schema` into a SchemaObject and sorts the objects by name, which the binary search in
 * `find` relies on. The reference lists are built once, by running the first 1, 2, ... parts of
 * the schema batch in memory and reading them back the same way. `find_schema_damage` accepts an
 * exact match with any of these lists. Otherwise it names the differences against the list closest
 * to the store's schema.
 */
#include "storage/verify/store_schema.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>

#include "storage/event_schema.hpp"
#include "storage/event_store.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

constexpr std::string_view kSchemaRowsSql = "SELECT type, name, tbl_name, sql FROM sqlite_schema";

// A schema column as text; nothing when it holds another type.
std::optional<std::string> text_of(const sql::Statement& row, int col) {
    // Only Text passes, so `read_schema` refuses a schema row of another type instead of
    // converting it.
    if (row.column_type(col) != sql::ColumnType::Text) return std::nullopt;
    return std::string(row.text_view(col));
}

std::string shown(const SchemaObject& o) { return escape_for_display(fmt::format("{} {}", o.type, o.name)); }

const SchemaObject* find(const std::vector<SchemaObject>& objects, const std::string& name) {
    // This is a binary search: `objects` must be ordered by name, as `read_schema` returns them.
    const auto at = std::lower_bound(objects.begin(), objects.end(), name,
                                     [](const SchemaObject& o, const std::string& n) { return o.name < n; });
    return at != objects.end() && at->name == name ? &*at : nullptr;
}

// How many objects the two schemas share, definitions and all.
std::size_t shared(const std::vector<SchemaObject>& a, const std::vector<SchemaObject>& b) {
    std::size_t n = 0;
    for (const SchemaObject& o : a)
        if (const SchemaObject* other = find(b, o.name); other && *other == o) ++n;
    return n;
}

}  // namespace

std::string sql_name(std::string_view name) { return fmt::format("\"{}\"", name); }

sql::Db made_schema(std::optional<std::size_t> generations) {
    sql::Db db = sql::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The count is capped at the batch's length, and none given means the whole batch.
    const std::size_t count = std::min(generations.value_or(kSchemaGenerations), kSchemaGenerations);
    for (std::size_t i = 0; i < count; ++i) db.exec(kSchemaAdditions[i]);
    return db;
}

const std::vector<std::vector<SchemaObject>>& schemas_this_program_makes() {
    // The lists are built on the first call only and kept for the rest of the run.
    static const std::vector<std::vector<SchemaObject>> schemas = [] {
        std::vector<std::vector<SchemaObject>> out;
        for (std::size_t g = 1; g <= kSchemaGenerations; ++g) {
            sql::Db db = made_schema(g);
            out.push_back(read_schema(db));
        }
        return out;
    }();
    return schemas;
}

std::vector<SchemaObject> read_schema(sql::Db& conn) {
    std::vector<SchemaObject> objects;
    for (sql::Statement row = conn.prepare(kSchemaRowsSql); row.step();) {
        std::optional<std::string> type = text_of(row, 0), name = text_of(row, 1), table = text_of(row, 2);
        // The definition may be NULL, but when it is present it must be text.
        if (!type || !name || !table || (row.column_type(3) != sql::ColumnType::Null && !text_of(row, 3)))
            throw StoreDamagedError("a row of the store's schema table holds what no schema row holds");
        objects.push_back(SchemaObject{std::move(*type), std::move(*name), std::move(*table), text_of(row, 3)});
    }
    std::sort(objects.begin(), objects.end(), [](const SchemaObject& a, const SchemaObject& b) {
        return a.name < b.name;
    });
    return objects;
}

std::vector<std::string> find_schema_damage(sql::Db& conn) {
    std::vector<std::string> problems;
    const std::int64_t version = conn.query_one<std::int64_t>("PRAGMA user_version").value_or(0);
    if (version > SCHEMA_VERSION)
        throw Error(fmt::format("event store schema v{} is newer than this program understands (v{})", version,
                                SCHEMA_VERSION));
    // Builds before the version was written left 0; the read-write open
    // writes the current one.
    if (version < 0)
        problems.push_back(fmt::format("the store declares schema version {}, which no build of this program writes",
                                       version));

    const std::vector<SchemaObject> stored = read_schema(conn);
    const auto& made = schemas_this_program_makes();
    // Vector equality compares the objects in order, which works because both lists are sorted by
    // name.
    if (std::find(made.begin(), made.end(), stored) != made.end()) return problems;

    // Named against the schema it is closest to (the later one among
    // equals): what it lacks, holds besides and defines otherwise.
    const std::vector<SchemaObject>* closest = &made.front();
    // For example, when the store shares 5 objects with both the list of 1 part and the list of 2
    // parts, the `>=` moves `closest` to the list of 2 parts.
    for (const auto& schema : made)
        if (shared(stored, schema) >= shared(stored, *closest)) closest = &schema;
    for (const SchemaObject& o : stored) {
        // An object equal to its counterpart in the closest list adds no problem. Objects that
        // only the closest list holds are found by the loop below.
        const SchemaObject* expected = find(*closest, o.name);
        if (!expected)
            problems.push_back(fmt::format("the schema holds {}, which this program does not make", shown(o)));
        else if (*expected != o)
            problems.push_back(fmt::format("the schema defines {} otherwise than this program does", shown(*expected)));
    }
    for (const SchemaObject& o : *closest)
        if (!find(stored, o.name)) problems.push_back(fmt::format("the schema lacks {}", shown(o)));
    return problems;
}

}  // namespace tw
