// The login sessions in memory and the alias map that resolves event keys
// ("logon:{id}", "ts:{id}", "pid:{pid}") to them. Owned by the pipeline
// thread; the batch writes the changed sessions after each batch and only
// then forgets the ended ones.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/uuid.hpp"
#include "security/sessions/login_session.hpp"
#include "util/clock.hpp"

namespace tw {

// Tells whether a session id is already taken in the store.
using StoredSessionId = std::function<bool(const std::string& id)>;

class SessionTable {
public:
    SessionTable() : SessionTable(random_uuid_source()) {}
    explicit SessionTable(UuidSource uuids) : uuids_(std::move(uuids)) {}

    std::unordered_map<std::string, LoginSession> session_map;
    std::unordered_map<std::string, std::string> aliases;
    std::unordered_set<std::string> changed;

    // The id of the first key, in list order, that names a session in
    // memory that has not ended.
    std::optional<std::string> resolve_keys(const std::vector<std::string>& keys) const;

    // Resolves the keys; a found session gets the status and the time as
    // its last activity (also an earlier one) and is marked changed.
    std::optional<std::string> touch(const std::vector<std::string>& keys, SessionStatus status, UtcTime ts);

    // Ends the session: end time no earlier than its start, the reason,
    // and its own aliases removed. The id is marked changed in any case.
    void end_session(const std::string& id, UtcTime ts, std::string_view reason);

    // The session for changing in place (ended ones too); marks it changed.
    LoginSession* get_mut(const std::string& id);
    // The session, without marking it.
    const LoginSession* find(const std::string& id) const;

    // Enters a stored session at start-up: every key of its list names it
    // (a later load wins a shared key). Not marked changed.
    void load(LoginSession session);

    // The changed ids, leaving the set empty.
    std::unordered_set<std::string> take_changed();

    // "S{%y%m%d of ts in UTC}-{first three UUID bytes in hex}", drawn again
    // while the id is in memory or `stored` says the store has it.
    std::string new_session_id(UtcTime ts, const StoredSessionId& stored);

private:
    UuidSource uuids_;
};

}  // namespace tw
