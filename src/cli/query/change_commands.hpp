// The `changes` and `diff` commands: the file changes the file-integrity
// monitor recorded, with who made them, and one change in full as a
// unified diff of the stored contents or as the whole stored file before
// or after it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/query/query_io.hpp"
#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {
struct Config;
}

namespace tw::cli {

// The stored content under a blob key as text (invalid UTF-8 replaced);
// nothing for no key or a missing blob. A damaged blob throws.
std::optional<std::string> load_blob_text(sql::Db& conn, const std::optional<std::string>& key);

// Returns 0; failures throw.
int cmd_changes(const Config& config, const Changes& args, const QueryIo& io = {});
int cmd_diff(const Config& config, const Diff& args, const QueryIo& io = {});

}  // namespace tw::cli
