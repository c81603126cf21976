// The check of stored file contents, part of `verify`.
//
// A content is stored compressed under the SHA-256 of its bytes, and file
// events name it by that key in their hashed `before_sha` and `after_sha`.
// The chain proves the keys; this check proves that each stored content
// still holds the bytes its key was computed from, so a content rewritten
// in place (a forged text compressed under the old key, or bytes that no
// longer inflate) is found, and that every content a file event names is
// still there. Only reads.
#pragma once

#include <string>
#include <vector>

#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

// The problems found, in order: first each file event (in id order) whose
// named content is missing or does not hold the bytes of its key, then
// each such content no event names. Empty when every content is sound.
// Reads the contents and the events in one read transaction; database
// errors throw.
std::vector<std::string> find_content_damage(sql::Db& conn);

}  // namespace tw
