// The unhashed process columns of an `events` row.
//
// `pid`, `process_name` and `command_line` are copies of the row's process
// record (the hashed `process` JSON) that searches filter on; the chain
// hash covers them only through that record. `ProcessColumnsCheck` tells
// whether the copies still hold what the insert derived from the record,
// so that editing them is noticed although the hash does not change.
#pragma once

#include <string>

#include "storage/sqlite/sqlite_statement.hpp"

namespace tw {

class ProcessColumnsCheck {
public:
    // The column indexes of `row` holding process, pid, process_name and
    // command_line.
    ProcessColumnsCheck(int process, int pid, int process_name, int command_line)
        : process_(process), pid_(pid), name_(process_name), command_line_(command_line) {}

    // Without a process record all three are NULL; with one they hold its
    // pid, its name and its command line (NULL when it has none). Texts are
    // compared the way the record holds them, invalid UTF-8 repaired.
    bool agree(const sql::Statement& row);

private:
    bool agree_slowly(const sql::Statement& row);
    bool text_token_matches(const sql::Statement& row, int col, std::string_view token);

    int process_, pid_, name_, command_line_;
    std::string encoded_;  // reused between rows
};

}  // namespace tw
