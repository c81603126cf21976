/*
 * Ignores SIGPIPE: writes to closed pipes fail with EPIPE instead.
 */
#include "platform/process_setup.hpp"

#include <csignal>

namespace tw::platform {

void prepare_process() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace tw::platform
