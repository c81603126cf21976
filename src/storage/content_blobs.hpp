// Stored file contents: compressed with raw DEFLATE and addressed by the
// SHA-256 of the uncompressed bytes, so identical contents are stored once
// and file events can name the content before and after a change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

// Stores the content unless a blob with its key exists and returns the key
// (sha256_hex of the content). A later store of the same content keeps the
// first `created_at`. SQLite errors are thrown unchanged.
std::string store_blob(sql::Db& conn, std::string_view content, const Clock& clock = *system_clock());

// A content's key and, when it was compressed ahead of the store (on
// another thread than the connection's), the bytes a store would write.
struct PreparedBlob {
    std::string key;
    std::optional<std::string> data;
};

// The key of the content, and with `compress` its stored bytes, unless the
// key is `stored_key` (a blob known to be stored already). Needs no
// connection, so it may run on any thread.
PreparedBlob prepare_blob(std::string_view content, bool compress, std::string_view stored_key = {});

// `prepare_blob` of a content whose key (its sha256_hex) the caller has
// computed already.
PreparedBlob prepare_keyed_blob(std::string key, std::string_view content, bool compress,
                                std::string_view stored_key = {});

// `store_blob` of a content prepared by `prepare_blob`: the bytes
// compressed ahead are written as they are, a content not compressed ahead
// is compressed here when it must be stored.
std::string store_prepared_blob(sql::Db& conn, std::string_view content, PreparedBlob blob,
                                const Clock& clock = *system_clock());

// The content stored under the key, or nothing when there is none. A
// `data` value that is not a BLOB is a column-type error; a damaged stream
// gives "corrupt deflate stream" or "incomplete deflate stream".
std::optional<std::string> load_blob(sql::Db& conn, std::string_view key);

}  // namespace tw
