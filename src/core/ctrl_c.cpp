#include "core/ctrl_c.hpp"

#include "core/thread.hpp"
#include "platform/console_signals.hpp"
#include "util/log.hpp"

namespace tw {

void handle_ctrl_c(RunningFlag flag, const std::function<bool()>& wait_for_request) {
    while (wait_for_request()) {
        log::warn(kShutdownSignalMessage);
        flag.stop();
    }
}

void install_ctrl_c_handler(RunningFlag flag) {
    platform::install_console_signal_handler();
    NamedThread thread = NamedThread::spawn(
        "ctrl-c", [flag] { handle_ctrl_c(flag, platform::wait_console_signal); });
    // The thread never ends on its own; it stays blocked in its wait when
    // the process ends.
    thread.detach();
}

}  // namespace tw
