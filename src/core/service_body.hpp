// The process-wide slot through which `service-run` hands the agent's body
// to the service entry, which runs on a thread of the service control
// manager and reads the slot once.
#pragma once

#include <functional>
#include <optional>

#include "core/running_flag.hpp"

namespace tw {

// Runs the agent until the flag is cleared; throws the agent's error.
using ServiceBody = std::function<void(RunningFlag)>;

void store_service_body(ServiceBody body);

// The stored body, taken out of the slot (nullopt when none is stored or
// it was taken already).
std::optional<ServiceBody> take_service_body();

}  // namespace tw
