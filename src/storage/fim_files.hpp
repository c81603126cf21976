// The file-integrity monitor's rows (`fim_files`): what it last recorded
// of each watched file, read and written on whichever connection holds
// the row's transaction: the monitor's own for a baseline and for rows
// that report nothing new, the pipeline's for a row that travels with the
// event reporting its change.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

// One row of `fim_files`.
struct FimFileRecord {
    std::string path;
    std::optional<std::string> sha256;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::optional<std::int64_t> mode;
    std::optional<std::int64_t> uid;
    std::optional<std::string> blob_sha;

    bool operator==(const FimFileRecord&) const = default;
};

// The row of the path, if any.
std::optional<FimFileRecord> fim_read_record(sql::Db& db, const std::string& path);

// Inserts the row or replaces the one of its path.
void fim_write_record(sql::Db& db, const FimFileRecord& record);

// Removes the path's row (success also when there was none).
void fim_forget_file(sql::Db& db, const std::string& path);

// Writes the path's row as `record` says: replaced, or removed when none.
void fim_apply_record(sql::Db& db, const std::string& path,
                      const std::optional<FimFileRecord>& record);

// Every recorded path.
std::set<std::string> fim_recorded_paths(sql::Db& db);

// The recorded paths that begin with `prefix` (a directory path ending in
// its separator).
std::vector<std::string> fim_recorded_paths_below(sql::Db& db, const std::string& prefix);

}  // namespace tw
