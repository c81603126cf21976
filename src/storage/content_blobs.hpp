// Stored file contents: compressed with raw DEFLATE and addressed by the
// SHA-256 of the uncompressed bytes, so identical contents are stored once
// and file events can name the content before and after a change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "storage/sqlite_connection.hpp"

namespace tw {

// Stores the content unless a blob with its key exists and returns the key
// (sha256_hex of the content). A later store of the same content keeps the
// first `created_at`. SQLite errors are thrown unchanged.
std::string store_blob(sql::Db& conn, std::string_view content, const Clock& clock = *system_clock());

// The content stored under the key, or nothing when there is none. A
// `data` value that is not a BLOB is a column-type error; a damaged stream
// gives "corrupt deflate stream" or "incomplete deflate stream".
std::optional<std::string> load_blob(sql::Db& conn, std::string_view key);

}  // namespace tw
