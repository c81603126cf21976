// Whether an event row matches one full-text phrase, for a walk that meets
// rows newest first.
//
// A common word matches a large part of the store; collecting and sorting
// all its matches to show the newest 200 is what makes such a search slow.
// A search that walks the time index instead asks this set, row by row,
// whether the row matches. The set reads the phrase's matches from the
// full-text index in descending row-id order, only as far down as the walk
// has come (row ids rise with insertion, so they follow time closely), and
// answers a row far below what it has read with a single look-up instead
// of reading everything in between.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

class FullTextMembership {
public:
    // `phrase` is the MATCH parameter. `pull_budget`: a row is looked up on
    // its own instead of reading on down to it when reading would take more
    // than about this many matches (judged from the density read so far).
    FullTextMembership(sql::Db& conn, std::string phrase, std::uint64_t pull_budget);

    // Exactly `id IN (SELECT rowid FROM events_fts WHERE events_fts MATCH phrase)`.
    bool contains(std::int64_t id);

private:
    // Reads the next match; false when there is none left.
    bool pull();
    bool worth_pulling_down_to(std::int64_t id) const;
    bool look_up(std::int64_t id);

    sql::Db& conn_;
    std::string phrase_;
    std::uint64_t pull_budget_;
    sql::Statement matches_;  // the phrase's row ids, highest first
    std::unordered_set<std::int64_t> read_;
    std::int64_t highest_ = 0;  // first id read
    std::int64_t lowest_ = 0;   // every match at or above it has been read
    bool started_ = false;
    bool exhausted_ = false;
};

}  // namespace tw
