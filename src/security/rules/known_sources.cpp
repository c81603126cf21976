/*
 * Tracks (ASCII-lower-cased user, address) pairs in `known_sources`. The UPDATE runs first; when
 * it touches a row the pair is known, and the default outcome (not new) is returned. Otherwise the
 * user's existing rows are counted before the INSERT, so the new address is excluded. For example,
 * a third address after two known ones gives {true, 2}.
 */
#include "security/rules/known_sources.hpp"

#include "util/text.hpp"
#include "util/timestamp.hpp"

namespace tw {

KnownSourceOutcome record_known_source(sql::Db& conn, std::string_view user_text, std::string_view src_ip,
                                       UtcTime at) {
    const std::string user = ascii_lower(user_text);
    const std::string now = storage_timestamp(at);
    if (conn.run("UPDATE known_sources SET last_seen = ?, count = count + 1 WHERE user = ? AND src_ip = ?", now,
                 user, src_ip) > 0)
        return {};
    const auto others = conn.query_one<std::int64_t>("SELECT COUNT(*) FROM known_sources WHERE user = ?", user);
    conn.run("INSERT INTO known_sources(user, src_ip, first_seen, last_seen, count) VALUES (?, ?, ?, ?, 1)", user,
             src_ip, now, now);
    // A missing count result is read as zero other addresses.
    return {true, static_cast<std::uint64_t>(others.value_or(0))};
}

}  // namespace tw
