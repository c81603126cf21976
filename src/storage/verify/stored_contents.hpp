// The check of stored file contents, part of `verify`.
//
// A content is stored compressed under the SHA-256 of its bytes, and file
// events name it by that key in their hashed `before_sha` and `after_sha`.
// The chain proves the keys; this check proves that each stored content
// still holds the bytes its key was computed from, so a content rewritten
// in place (a forged text compressed under the old key, or bytes that no
// longer inflate) is found, and that every content a file event names is
// still there.
//
// Inflating costs what the inflated bytes cost, and a few megabytes can
// inflate to gigabytes. So a content is inflated no further than what
// vouches for it allows: the sizes that the file events naming it recorded
// (hashed with them in the chain), or the size in the file-integrity
// baseline row naming it, grown by what the stored text of a file may
// hold beyond its file (hidden secrets become "***", a link is kept as
// its target). A content larger than that, or one whose recorded length
// says so, is damage, found without inflating further; so is one that
// nothing names and that retention would have removed (first stored more
// than a day ago). One that nothing names yet (its event is on its way) is
// held to the largest text the monitor keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/verify/findings.hpp"
#include "util/clock.hpp"

namespace tw {

struct ContentLimits {
    // The clock that says which contents retention would have removed
    // (the system's when none).
    std::shared_ptr<const Clock> clock;
    // The largest text the file-integrity monitor keeps (its
    // `max_content_bytes`): what a content nothing names yet may hold.
    std::uint64_t kept_text_bytes = 262'144;
};

// The most a stored text of a file of `file_size` bytes may hold: its
// redacted form (a hidden value of one byte becomes three) or, for a link,
// its target text.
std::uint64_t largest_stored_text(std::uint64_t file_size);

// The problems found, in order: first each file event (in id order) whose
// named content is missing or damaged, then each damaged content no event
// names. Empty when every content is sound. Reads the contents and the
// events in the connection's open read transaction; database errors throw.
Findings check_stored_contents(sql::Db& conn, const ContentLimits& limits = {});

// The same in a read transaction of its own.
std::vector<std::string> find_content_damage(sql::Db& conn, const ContentLimits& limits = {});

}  // namespace tw
