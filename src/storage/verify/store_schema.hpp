// The check of the store's schema, part of `verify`.
//
// What the commands ask of a store depends on its schema as much as on its
// rows: an index rebuilt as a partial one answers a search with fewer
// rows, a trigger can rewrite what the agent writes, a view or another
// table can stand in for one of the program's. The chain covers none of
// it. So the schema (every table, index, trigger and view, and the
// definition of each, as SQLite keeps them) must be exactly what this
// program makes for the format version the store declares. The schema
// batch grew at that version (kSchemaAdditions), and a store written by
// an earlier build holds the objects of its first parts only: each such
// schema is what this program makes, as well.
//
// What the program makes is learnt by making it: the schema batch runs in
// a store in memory, so the definitions are compared as this SQLite keeps
// them (the full-text index's own tables included).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

// One row of a store's schema table.
struct SchemaObject {
    std::string type;  // "table", "index", "trigger" or "view"
    std::string name;
    std::string table;               // what it belongs to
    std::optional<std::string> sql;  // its definition (none for an index a constraint makes)

    bool operator==(const SchemaObject&) const = default;
};

// A store in memory holding the schema of the first `generations` parts of
// the schema batch (all of them when not given), and nothing else.
sql::Db made_schema(std::optional<std::size_t> generations = std::nullopt);

// The schema objects of a store made with the first 1, 2, ... parts of the
// schema batch, each list ordered by name.
const std::vector<std::vector<SchemaObject>>& schemas_this_program_makes();

// The store's schema objects, ordered by name. Throws StoreDamagedError
// when a row of the schema table holds what no schema row can (a name
// that is no text).
std::vector<SchemaObject> read_schema(sql::Db& conn);

// A schema object's name as SQL names it (in double quotes; the names of
// this program's objects hold none).
std::string sql_name(std::string_view name);

// The problems with the schema of the store behind `conn` (in the
// connection's open read transaction, or a read of its own), one per
// object that differs from a schema this program makes: objects it does
// not make, objects missing, objects defined otherwise. Empty when the
// schema is one this program makes. A declared format version that no
// build of this program writes is a problem; one newer than this program
// reads throws (the store cannot be checked).
std::vector<std::string> find_schema_damage(sql::Db& conn);

}  // namespace tw
