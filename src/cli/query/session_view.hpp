// What the session commands and the session report say about one login
// session besides its stored fields: its length, its risk score and its
// JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event.hpp"
#include "storage/queries/session_reader.hpp"
#include "util/clock.hpp"

namespace tw::cli {

// The session's length as people read it ("59s", "1m 0s", "25h 1m"): from
// its start to its end, or to `now` while it is open; never negative.
std::string session_duration(const StoredSession& session, UtcTime now);

// From 0 to 100: the weight of the highest severity seen (info 0, low 10,
// medium 25, high 45, critical 60) plus 2 per privileged action and 2 per
// file change (at most 10 each) plus 4 per alert (at most 5).
std::uint32_t session_risk_score(const StoredSession& session);

// True when some event's details hold a "diff" text.
bool has_inline_diff(const std::vector<Event>& events);

// The text member `member` ("confidence", "reason") of the event's
// "attribution" details; nothing when the details have no such object or
// the member is missing or not a text.
std::optional<std::string_view> attribution_text(const Event& event, std::string_view member);

// The lines of a stored diff text: split at line feeds, a carriage return
// at the end of a line removed, no empty last line after a final line feed.
std::vector<std::string_view> diff_text_lines(std::string_view diff);

// The session as a JSON object: id, user, protocol, src_ip, src_port,
// auth_method, key_fingerprint, start, end, last_activity, status,
// end_reason, keys, base_keys, commands, privileged, file_changes, alerts,
// max_severity; every key present (null for what is absent), times in the
// RFC 3339 form of the events' JSON. With `nlohmann::json` the keys come
// out sorted, with `nlohmann::ordered_json` in the order above.
template <class Json>
Json session_json(const StoredSession& session);

}  // namespace tw::cli
