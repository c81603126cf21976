// Stand-in until the Windows child processes are written.
#include "platform/child_process.hpp"

#include "util/error.hpp"

namespace tw::platform {

ToolResult run_tool(const std::string& program, const std::vector<std::string>&, const ToolOptions&) {
    throw Error("running " + program + ": not available on Windows yet");
}

}  // namespace tw::platform
