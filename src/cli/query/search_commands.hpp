// The `search` and `alerts` commands: recorded events found with the
// search language, and the alerts the detection rules raised (or one
// event in full). Both read the store through a read-only connection, so
// they run beside a live agent.
#pragma once

#include "cli/command_line.hpp"
#include "cli/query/query_io.hpp"

namespace tw {
struct Config;
}

namespace tw::cli {

// The newest `limit` matches of the query words within --since/--until,
// printed oldest first; in table mode a hint goes to standard error when
// the limit was reached. Returns 0; failures throw.
int cmd_search(const Config& config, const Search& args, const QueryIo& io = {});

// Without an id: the alerts at or above --min since --since, oldest first.
// With an id: that event's card (or its JSON). Returns 0; failures throw.
int cmd_alerts(const Config& config, const Alerts& args, const QueryIo& io = {});

}  // namespace tw::cli
