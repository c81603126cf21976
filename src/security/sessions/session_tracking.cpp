/*
 * Routes each event through the login-session state by its action. session.start opens a session
 * or merges into a duplicate, session.end and session.disconnect update one found by key,
 * session.reconnect reopens one or starts a new one, and session.snapshot ends the sessions the
 * host no longer lists. Other actions are attached to a session when their keys resolve, or for
 * privilege events when the user has exactly one live session. track_session tells the caller to
 * drop the event, continue with it, or handle a snapshot together with the unobserved-end events
 * built for it. Every change marks the session in the table's changed set.
 */
#include "security/sessions/session_tracking.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "security/sessions/session_store.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// A text detail as an owned copy.
std::optional<std::string> detail_string(const Event& e, std::string_view key) {
    auto v = detail_text(e, key);
    return v ? std::optional<std::string>(*v) : std::nullopt;
}

// A non-negative JSON integer, reduced to its low 16 bits.
std::optional<std::uint16_t> detail_port(const Event& e) {
    // Values above 65535 keep only their low 16 bits, so 65537 becomes 1; negative and non-integer
    // values give no port.
    const auto* v = detail_value(e, "src_port");
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return static_cast<std::uint16_t>(v->get<std::uint64_t>() & 0xFFFF);
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return static_cast<std::uint16_t>(v->get<std::int64_t>() & 0xFFFF);
    return std::nullopt;
}

bool has_key(const LoginSession& s, const std::string& key) {
    return std::find(s.keys.begin(), s.keys.end(), key) != s.keys.end();
}

// An open session this logon duplicates: same folded user, same protocol,
// starts less than 61 whole seconds apart, addresses not in conflict.
LoginSession* find_duplicate_logon(SessionTable& table, const std::string& folded_user,
                                   const std::string& protocol, const std::optional<std::string>& src_ip,
                                   UtcTime ts) {
    for (auto& [id, s] : table.session_map) {
        if (is_ended(s) || s.protocol != protocol || fold_user(s.user) != folded_user) continue;
        // Integer seconds truncate toward zero, so starts up to 60.999 s apart still count as
        // duplicates, while 61 s apart do not.
        const auto apart = std::chrono::duration_cast<std::chrono::seconds>(s.start_ts - ts).count();
        if (apart > 60 || apart < -60) continue;
        // Only two known and different addresses rule a match out; a missing address on either
        // side still matches.
        if (s.src_ip && src_ip && *s.src_ip != *src_ip) continue;
        // When several sessions match, the map's iteration order decides which one is returned.
        return &s;
    }
    return nullptr;
}

void fill_if_absent(std::optional<std::string>& mine, const std::optional<std::string>& theirs) {
    if (!mine) mine = theirs;
}

}  // namespace

// Trims Unicode whitespace, then lower-cases ASCII only, so " Root " and "root" fold alike.
std::string fold_user(std::string_view user) { return ascii_lower(trim_unicode_whitespace(user)); }

// Always sets the session id, even when the id is not in the table; user and address are filled
// only where the event lacks them.
void attach_session(Event& event, const std::string& id, const SessionTable& table) {
    event.session_id = id;
    const LoginSession* s = table.find(id);
    if (!s) return;
    if (!event.user) event.user = s->user;
    if (!event.src_ip && s->src_ip) event.src_ip = s->src_ip;
}

void start_session(Event& event, SessionTable& table, const StoredSessionId& stored) {
    const std::string user = event.user.value_or("unknown");
    const std::string protocol = detail_string(event, "protocol").value_or("unknown");
    const std::optional<std::uint16_t> src_port = detail_port(event);
    const std::optional<std::string> auth_method = detail_string(event, "auth_method");
    const std::optional<std::string> key_fingerprint = detail_string(event, "key_fingerprint");
    const std::vector<std::string> keys = event.session_keys;

    // A second logon record for an open session merges into it instead of opening another, and the
    // event is relabelled as an auth.success linked to that session.
    if (LoginSession* s = find_duplicate_logon(table, fold_user(user), protocol, event.src_ip, event.ts)) {
        fill_if_absent(s->src_ip, event.src_ip);
        if (!s->src_port) s->src_port = src_port;
        fill_if_absent(s->auth_method, auth_method);
        fill_if_absent(s->key_fingerprint, key_fingerprint);
        // The earlier of the two starts is kept.
        s->start_ts = std::min(s->start_ts, event.ts);
        for (const auto& key : keys) {
            if (has_key(*s, key)) continue;
            // New keys go right after the existing base keys and ahead of any link keys, so the
            // first base_keys entries remain base keys.
            s->keys.insert(s->keys.begin() + static_cast<std::ptrdiff_t>(base_key_count(*s)), key);
            ++s->base_keys;
            table.aliases[key] = s->id;
        }
        table.changed.insert(s->id);
        event.category = Category::Auth;
        event.action = "auth.success";
        event.set_detail("linked_session", s->id);
        event.session_id = s->id;
        return;
    }

    // Throws when no free id turns up within the allowed draws.
    std::string id = table.new_session_id(event.ts, stored);
    for (const auto& key : keys) table.aliases[key] = id;
    LoginSession s;
    s.id = id;
    s.user = user;
    s.protocol = protocol;
    s.src_ip = event.src_ip;
    s.src_port = src_port;
    s.auth_method = auth_method;
    s.key_fingerprint = key_fingerprint;
    s.start_ts = s.last_activity = event.ts;
    s.status = SessionStatus::Active;
    s.keys = keys;
    // Every key of a new session is a base key.
    s.base_keys = keys.size();
    table.session_map.insert_or_assign(id, std::move(s));
    table.changed.insert(id);
    event.session_id = std::move(id);
}

std::vector<const LoginSession*> sessions_of_user(const SessionTable& table, std::string_view folded_user) {
    std::vector<const LoginSession*> out;
    for (const auto& [id, s] : table.session_map)
        if (!is_ended(s) && fold_user(s.user) == folded_user) out.push_back(&s);
    return out;
}

// A session is in scope only if one of its base keys starts with the prefix. It counts as missing
// when none of its keys, base or link, is in the listed set.
std::vector<MissingSession> sessions_missing_from_snapshot(const SessionTable& table, std::string_view prefix,
                                                           const std::unordered_set<std::string>& keys) {
    std::vector<MissingSession> out;
    for (const auto& [id, s] : table.session_map) {
        if (is_ended(s)) continue;
        const auto base_end = s.keys.begin() + static_cast<std::ptrdiff_t>(base_key_count(s));
        const bool of_kind = std::any_of(s.keys.begin(), base_end, [&](const std::string& k) {
            return std::string_view(k).starts_with(prefix);
        });
        if (!of_kind) continue;
        const bool listed = std::any_of(s.keys.begin(), s.keys.end(), [&](const std::string& k) {
            return keys.contains(k);
        });
        if (!listed) out.push_back(MissingSession{id, s.user, s.src_ip});
    }
    return out;
}

std::vector<std::string> sessions_with_dead_processes(const SessionTable&) { return {}; }

namespace {

// Leaves host unset; apply_session_snapshot fills it in for the events it returns.
Event unobserved_end_event(UtcTime ts, std::string message, const std::string& user,
                           const std::optional<std::string>& src_ip, const std::string& id) {
    Event e = Event::make(Category::Session, "session.ended_unobserved", std::move(message), ts);
    e.outcome = Outcome::Unknown;
    e.severity = Severity::Info;
    if (!user.empty()) e.user = user;
    e.src_ip = src_ip;
    e.session_id = id;
    return e;
}

}  // namespace

// Ids no longer in the table are skipped. Each event carries `now`, not the session's last
// activity.
std::vector<Event> build_unobserved_end_events(const SessionTable& table, const std::vector<std::string>& ids,
                                               UtcTime now) {
    std::vector<Event> out;
    for (const auto& id : ids) {
        const LoginSession* s = table.find(id);
        if (!s) continue;
        out.push_back(unobserved_end_event(
            now, fmt::format("Session of {} ended (logoff not observed; its processes are gone)", s->user),
            s->user, s->src_ip, id));
    }
    return out;
}

void register_link_keys(Event& event, SessionTable& table) {
    // The event's link keys are consumed in every case, even when no session is found.
    std::vector<std::string> link_keys = std::move(event.link_keys);
    event.link_keys.clear();
    if (!event.session_id) return;
    auto it = table.session_map.find(*event.session_id);
    if (it == table.session_map.end()) return;
    LoginSession& s = it->second;
    const std::string& id = it->first;

    bool appended = false;
    for (auto& key : link_keys) {
        // A key aliased to another session is taken over by this one and appended; a key that
        // already names this session is skipped.
        auto [alias, inserted] = table.aliases.try_emplace(key, id);
        if (!inserted) {
            if (alias->second == id) continue;
            alias->second = id;
        }
        s.keys.push_back(std::move(key));
        appended = true;
    }
    const std::size_t base = base_key_count(s);
    // Link keys beyond kMaxLinkKeys are dropped oldest first, along with their aliases where those
    // still point here. Example with 2 base keys, a limit of 3 and 5 link keys: the excess is 2,
    // so keys[2] and keys[3] go.
    if (s.keys.size() > base + kMaxLinkKeys) {
        const std::size_t excess = s.keys.size() - base - kMaxLinkKeys;
        const auto first = s.keys.begin() + static_cast<std::ptrdiff_t>(base);
        const auto last = first + static_cast<std::ptrdiff_t>(excess);
        for (auto k = first; k != last; ++k) {
            auto alias = table.aliases.find(*k);
            if (alias != table.aliases.end() && alias->second == id) table.aliases.erase(alias);
        }
        s.keys.erase(first, last);
    }
    // Only appending marks the session changed.
    if (appended) table.changed.insert(id);
}

std::vector<Event> apply_session_snapshot(const Event& snapshot, SessionTable& table, std::string_view host) {
    // key_kind "logon" gives the prefix "logon:".
    const std::string prefix = detail_string(snapshot, "key_kind").value_or("") + ":";
    std::unordered_set<std::string> listed;
    // Entries that are not strings are ignored, and a missing or non-array "keys" leaves the set
    // empty, so every in-scope session counts as missing.
    if (const auto* keys = detail_value(snapshot, "keys"); keys && keys->is_array())
        for (const auto& k : *keys)
            if (k.is_string()) listed.insert(k.get<std::string>());

    std::vector<Event> stored;
    for (const auto& missing : sessions_missing_from_snapshot(table, prefix, listed)) {
        // Each missing session is ended at the snapshot's time with the not-present reason, and
        // its event gets the host here.
        table.end_session(missing.id, snapshot.ts, kEndReasonNotPresentAtStart);
        Event e = unobserved_end_event(snapshot.ts,
                                       fmt::format("Session of {} ended while the agent was not running", missing.user),
                                       missing.user, missing.src_ip, missing.id);
        e.host = std::string(host);
        stored.push_back(std::move(e));
    }
    return stored;
}

namespace {

void handle_reconnect(Event& event, SessionTable& table, const StoredSessionId& stored) {
    const std::optional<std::string> event_ip = event.src_ip;
    // touch makes a disconnected session Active again; a reconnect whose keys resolve to no live
    // session is handled as the start of a new session.
    auto id = table.touch(event.session_keys, SessionStatus::Active, event.ts);
    if (!id) {
        event.action = "session.start";
        event.set_detail("note", "first observed on reconnect");
        start_session(event, table, stored);
        return;
    }
    // touch succeeded, so the id is in the map and find returns non-null.
    const std::optional<std::string> session_ip = table.find(*id)->src_ip;
    attach_session(event, *id, table);
    // Compared only when the event has an address. A session with no recorded address counts as
    // different, with original_src_ip left empty. Info is raised to Low, and higher severities are
    // kept.
    if (event_ip && session_ip != event_ip) {
        event.set_detail("original_src_ip", session_ip.value_or(""));
        if (event.severity == Severity::Info) event.severity = Severity::Low;
        event.message = fmt::format("{} (from a different address than the original logon)", event.message);
    }
}

void resolve_session(Event& event, SessionTable& table) {
    if (!event.session_id) {
        if (auto id = table.resolve_keys(event.session_keys)) attach_session(event, *id, table);
    }
    // Applies only to privilege events and only when exactly one live session has that folded
    // user; two live sessions of the same user leave the event unattached.
    if (!event.session_id && event.category == Category::Privilege && event.user) {
        const auto candidates = sessions_of_user(table, fold_user(*event.user));
        if (candidates.size() == 1) {
            const std::string id = candidates.front()->id;
            event.set_detail("attribution", "only live session for this user");
            attach_session(event, id, table);
        }
    }
    if (event.session_id) register_link_keys(event, table);
}

}  // namespace

SessionStepResult track_session(Event& event, SessionTable& table, EventWriter& writer, std::string_view host) {
    // Asks the writer's connection, so ids already written in earlier batches are not reused.
    const StoredSessionId stored = [&writer](const std::string& id) { return session_row_exists(writer.conn, id); };
    const std::string& action = event.action;
    if (action == "session.end") {
        auto id = table.resolve_keys(event.session_keys);
        // End and disconnect events whose keys name no live session are dropped.
        if (!id) return {SessionStep::Drop, {}};
        table.end_session(*id, event.ts, kEndReasonLogoff);
        attach_session(event, *id, table);
    } else if (action == "session.start") {
        start_session(event, table, stored);
    } else if (action == "session.snapshot") {
        return {SessionStep::Snapshot, apply_session_snapshot(event, table, host)};
    } else if (action == "session.reconnect") {
        handle_reconnect(event, table, stored);
    } else if (action == "session.disconnect") {
        auto id = table.touch(event.session_keys, SessionStatus::Disconnected, event.ts);
        if (!id) return {SessionStep::Drop, {}};
        attach_session(event, *id, table);
    } else {
        resolve_session(event, table);
    }
    return {SessionStep::Continue, {}};
}

}  // namespace tw
