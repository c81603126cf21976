// Ctrl-C handling of the foreground agent: each console stop request
// logs a warning and clears the running flag, so the agent finishes its
// current cycle and stops in order. A second request only repeats the
// warning; it does not hurry the shutdown.
#pragma once

#include <functional>

#include "core/running_flag.hpp"

namespace tw {

inline constexpr const char* kShutdownSignalMessage =
    "shutdown signal received, finishing current cycle then exiting";

// The body of the thread "ctrl-c": waits for each request with
// `wait_for_request` and clears the flag. Returns only when a wait fails.
void handle_ctrl_c(RunningFlag flag, const std::function<bool()>& wait_for_request);

// Installs the console signal handler and starts the detached thread
// "ctrl-c" holding its own share of the flag. Once per process; throws
// tw::Error when any step fails.
void install_ctrl_c_handler(RunningFlag flag);

}  // namespace tw
