// The check of the full-text index's settings, part of `verify`.
//
// The index keeps its settings as rows of key and value beside its records
// (its format version, and whatever settings were changed), and the
// full-text module reads every one of them each time it opens the index,
// taking a key by its text: a second "version" row stored as bytes, or a
// key with more after a NUL, is read as the version, and every search and
// every insert then fails. This program writes the index's format version
// and nothing else, so the settings must hold exactly the rows it writes,
// each value of the type it writes; any other row is damage.
#pragma once

#include <vector>

#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/verify/findings.hpp"
#include "storage/verify/stored_value.hpp"

namespace tw {

// One settings row: its key and its value.
struct FullTextSetting {
    StoredValue key;
    StoredValue value;
    bool operator==(const FullTextSetting&) const = default;
};

// The rows of the settings of the index this program makes, in key order.
const std::vector<FullTextSetting>& full_text_settings_this_program_writes();

// The rows of the index's settings that are not those of `expected` (the
// program's when not given), and those of `expected` that are missing, in
// the connection's open read transaction.
Findings find_full_text_settings_damage(sql::Db& conn, const std::vector<FullTextSetting>* expected = nullptr);

// The settings rows of the index behind `conn`, in key order.
std::vector<FullTextSetting> read_full_text_settings(sql::Db& conn);

}  // namespace tw
