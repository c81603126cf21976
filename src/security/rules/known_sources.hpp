// The addresses each user has logged in from, kept in the `known_sources`
// table of the audit database, so a login from an address the user never
// used before can be reported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/sqlite/sqlite_connection.hpp"
#include "util/clock.hpp"

namespace tw {

struct KnownSourceOutcome {
    bool is_new = false;
    // For a new pair: the number of other addresses recorded for the user.
    std::uint64_t other_sources = 0;
};

// Records a login of `user` (compared ASCII-lower-cased) from `src_ip` at
// `at`: an existing pair gets a later `last_seen` and a higher count, a new
// pair a row of its own. Runs on the batch's connection inside its open
// transaction; a database error is thrown unchanged.
KnownSourceOutcome record_known_source(sql::Db& conn, std::string_view user, std::string_view src_ip, UtcTime at);

// One login recorded by `record_known_source`, kept so that a batch the
// store refused records it again when it is written once more.
struct KnownSourceVisit {
    std::string user;
    std::string src_ip;
    UtcTime at;
};

}  // namespace tw
