// The `sessions` and `session` commands: the login sessions of a time
// window with their activity and risk, and everything one session did as
// a timeline, a JSON document or a standalone HTML page.
#pragma once

#include <cstdint>

#include "cli/command_line.hpp"
#include "cli/query/query_io.hpp"

namespace tw {
struct Config;
}

namespace tw::cli {

// At most this many events of one session are shown, the oldest first.
inline constexpr std::uint64_t kSessionEventCap = 20000;

// Returns 0; failures throw.
int cmd_sessions(const Config& config, const Sessions& args, const QueryIo& io = {});
int cmd_session(const Config& config, const Session& args, const QueryIo& io = {});

}  // namespace tw::cli
