/*
 * Keeps the sessions in memory, the key aliases that point at them, and the ids changed since the
 * last take_changed. Lookups go from key to alias to session. Ending a session drops its own
 * aliases, so later events with those keys no longer resolve to it, while the session stays in the
 * map for the batch to write.
 */
#include "security/sessions/session_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "util/error.hpp"

namespace tw {

// A key whose alias points at an ended session is skipped rather than ending the search, so a
// later key can still match.
std::optional<std::string> SessionTable::resolve_keys(const std::vector<std::string>& keys) const {
    for (const auto& key : keys) {
        auto alias = aliases.find(key);
        if (alias == aliases.end()) continue;
        auto session = session_map.find(alias->second);
        if (session != session_map.end() && !is_ended(session->second)) return alias->second;
    }
    return std::nullopt;
}

std::optional<std::string> SessionTable::touch(const std::vector<std::string>& keys, SessionStatus status,
                                               UtcTime ts) {
    auto id = resolve_keys(keys);
    if (!id) return std::nullopt;
    LoginSession& session = session_map.at(*id);
    session.status = status;
    session.last_activity = ts;
    changed.insert(*id);
    return id;
}

void SessionTable::end_session(const std::string& id, UtcTime ts, std::string_view reason) {
    changed.insert(id);
    auto it = session_map.find(id);
    if (it == session_map.end()) return;
    LoginSession& session = it->second;
    session.status = SessionStatus::Ended;
    // Clamped so that a logoff stamped before the start, for example start 10:00:05 and logoff
    // 10:00:02, records an end of 10:00:05.
    session.end_ts = std::max(session.start_ts, ts);
    session.end_reason = std::string(reason);
    for (const auto& key : session.keys) {
        auto alias = aliases.find(key);
        // Only aliases still pointing at this id are removed; a key since re-pointed to another
        // session keeps its alias.
        if (alias != aliases.end() && alias->second == id) aliases.erase(alias);
    }
}

LoginSession* SessionTable::get_mut(const std::string& id) {
    auto it = session_map.find(id);
    if (it == session_map.end()) return nullptr;
    changed.insert(id);
    return &it->second;
}

const LoginSession* SessionTable::find(const std::string& id) const {
    auto it = session_map.find(id);
    return it == session_map.end() ? nullptr : &it->second;
}

void SessionTable::load(LoginSession session) {
    for (const auto& key : session.keys) aliases[key] = session.id;
    std::string id = session.id;
    session_map.insert_or_assign(std::move(id), std::move(session));
}

std::unordered_set<std::string> SessionTable::take_changed() {
    std::unordered_set<std::string> out;
    out.swap(changed);
    return out;
}

std::string SessionTable::new_session_id(UtcTime ts, const StoredSessionId& stored) {
    using namespace std::chrono;
    const year_month_day date{floor<days>(ts)};
    // The double modulo keeps the two-digit year within 0 to 99 even for a negative year, where %
    // alone would give a negative value.
    const std::string day = fmt::format("{:02}{:02}{:02}", (static_cast<int>(date.year()) % 100 + 100) % 100,
                                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    // 16,777,216 ids a day: a free one is found at once unless the day is
    // nearly full, or the random source is broken.
    constexpr int kMaxDraws = 1000;
    for (int draw = 0; draw < kMaxDraws; ++draw) {
        const auto uuid = uuids_();
        // Three random bytes give the 16,777,216 ids per day, printed as six lower-case hex
        // digits.
        std::string id = fmt::format("S{}-{:02x}{:02x}{:02x}", day, uuid[0], uuid[1], uuid[2]);
        if (session_map.contains(id)) continue;
        if (stored && stored(id)) continue;
        return id;
    }
    throw Error("no free session id for " + day);
}

}  // namespace tw
