// The `doctor` command: what the agent can observe on this host and how to
// close the gaps. It checks the configuration, the right to read the
// Security event log, the audit database and the agent's heartbeat, the
// event-log channels, process-creation auditing and the file-integrity
// paths, and says where alerts and events go. It only reads, and every
// finding is a line of the report: the command always succeeds.
#pragma once

#include <filesystem>
#include <iostream>

#include "cli/query/query_io.hpp"

namespace tw {
struct Config;
}

namespace tw::cli {

// A heartbeat older than this many heartbeat intervals says the agent is
// not recording.
inline constexpr int kStaleHeartbeatIntervals = 3;

// Prints the report to `io.out`, judging the heartbeat's age by
// `io.clock`; returns 0.
int cmd_doctor(const Config& config, const std::filesystem::path& config_path, const QueryIo& io = {});

}  // namespace tw::cli
