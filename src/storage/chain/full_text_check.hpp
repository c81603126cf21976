// The full-text index's own integrity check, part of `verify`'s check of
// the database file.
//
// The index is kept by triggers beside the events, so nothing in the chain
// covers it: index pages rewritten, or a row's entries removed, make
// searches miss events while every event still verifies. SQLite's
// full-text module checks its index itself, against the events it was
// built from, and that is what runs here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tw {

// The problem the full-text index's check finds in the store at
// `database`, or nothing when the index is sound.
//
// The module runs its check as a special INSERT, which SQLite lets only a
// connection that may write start: the check takes the store's write lock
// for as long as it runs (the agent's writes wait meanwhile), writes
// nothing, and ends in a rollback. A store that cannot be opened for
// writing (a read-only copy, another account's file) is not checked:
// that throws, as does any other failure than the damage found.
std::optional<std::string> find_full_text_damage(const std::filesystem::path& database);

}  // namespace tw
