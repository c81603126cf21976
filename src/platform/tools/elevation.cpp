/*
 * Reports elevation as the success of `net.exe session`, treating any exception as not elevated.
 */
#include "platform/tools/elevation.hpp"

#include <exception>

#include "platform/tools/windows_tools.hpp"

namespace tw::platform {

bool is_elevated() {
    try {
        return tool_succeeded(run_windows_tool("net.exe", {"session"}));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tw::platform
