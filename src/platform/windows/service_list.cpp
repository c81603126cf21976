/*
 * Lists the Windows services by running PowerShell with fixed arguments and parsing what it
 * prints. A run that cannot start or that fails is logged and gives an empty list.
 */
#include "platform/service_list.hpp"

#include "platform/child_process.hpp"
#include "platform/tools/windows_tools.hpp"
#include "util/error.hpp"

namespace tw::platform {

std::vector<ServiceInfo> list_windows_services() {
    ToolResult result;
    try {
        result = run_windows_tool(system_program_path(kPowershellProgram), service_list_arguments());
    } catch (...) {
        // Not there, or no answer within the Windows tools' time limit.
        log_service_list_unavailable(error_chain(std::current_exception()));
        // An empty list rather than an exception, so the caller carries on with no services.
        return {};
    }
    if (!tool_succeeded(result)) {
        log_service_list_unavailable(tool_failure_text(kPowershellProgram, result));
        return {};
    }
    return parse_service_list_output(result.out);
}

}  // namespace tw::platform
