// The `state` table: a handful of named text values that must survive
// restarts (the chain's retention anchor, the agent's heartbeat and
// clean-stop marks, the file-integrity baseline mark, event-log read
// positions), and the time texts those values use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite/sqlite_connection.hpp"
#include "util/clock.hpp"
#include "util/timestamp.hpp"  // state_time_text, the time text of state values

namespace tw {

// The hash of the last event removed by retention.
inline constexpr std::string_view kStateChainAnchor = "chain.anchor";
// The pipeline's heartbeat time.
inline constexpr std::string_view kStateLastAlive = "agent.last_alive";
// "" while the pipeline runs; its stop time after a clean stop.
inline constexpr std::string_view kStateCleanStop = "agent.clean_stop";
// When the latest file-integrity start-up scan completed.
inline constexpr std::string_view kStateFimBaselined = "fim.baselined";
// When the file-integrity monitor stopped on an error, as a state time
// text; "" (or no row) while it runs.
inline constexpr std::string_view kStateFimStopped = "fim.stopped";

// "winlog:{channel}": the last processed event-log record number, decimal.
std::string winlog_state_key(std::string_view channel);

// "source.{label}.not_running" ("eventlog", "procpoll", "fim"): while an
// audit source the settings ask for could not be started, since when and
// why, "{time}: {reason}" (the time a state time text); "" (or no row)
// while it runs.
std::string source_not_running_key(std::string_view label);
std::string source_not_running_value(UtcTime since, std::string_view reason);
struct SourceNotRunning {
    std::string since;
    std::string reason;
};
// Nothing for "" or a value of another form.
std::optional<SourceNotRunning> source_not_running_of(std::string_view value);

// The value stored under the key, or nothing when the key has no row.
std::optional<std::string> get_state(sql::Db& conn, std::string_view key);
// Inserts or replaces the value.
void set_state(sql::Db& conn, std::string_view key, std::string_view value);

// Reads an RFC 3339 time with any offset ("Z" or "+hh:mm"/"-hh:mm", 'T'
// or 't' or ' ' between date and time, up to nine fraction digits, more
// are cut off). Nothing when the text is not such a time.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace tw
