/*
 * Asks auditpol for the process-creation subcategory in report form and scans its output for
 * "success", line by line and without regard to case.
 */
#include "audit/process/process_audit_policy.hpp"

#include <sstream>

#include "platform/child_process.hpp"
#include "util/text.hpp"

namespace tw {

bool process_creation_auditing_enabled() {
    try {
        auto result = platform::run_tool(
            "auditpol", {"/get", "/subcategory:{0CCE922B-69AE-11D9-BED3-505054503030}", "/r"});
        if (result.exit_code != 0) return false;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);)
            if (ascii_lower(line).find("success") != std::string::npos) return true;
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace tw
