// Stand-in until the Windows console handler is written.
#include "platform/console_signals.hpp"

#include "util/error.hpp"

namespace tw::platform {

void install_console_signal_handler() {}
bool wait_console_signal() { return false; }

}  // namespace tw::platform
