// The forwarder list of the security start-up, built from the `forward`
// settings: the NDJSON file first, then syslog, each only when enabled.
// A forwarder that cannot be built is logged at ERROR ("NDJSON forwarding
// disabled", "syslog forwarding disabled") and left out; the agent runs on
// without it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/config.hpp"
#include "forward/forwarder.hpp"
#include "util/clock.hpp"

namespace tw {

// `process_id` is the agent's own process id, the PROCID of syslog messages.
std::vector<std::unique_ptr<Forwarder>> build_forwarders(const Config& config,
                                                         std::shared_ptr<const Clock> clock,
                                                         std::uint32_t process_id);

}  // namespace tw
