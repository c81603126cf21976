/*
 * On POSIX no service file is judged untrusted; the check returns nothing for every path and
 * owner.
 */
#include "platform/service_file_trust.hpp"

namespace tw::platform {

std::optional<std::string> untrusted_service_file_reason(const std::string&, JudgedOwners) { return std::nullopt; }

}  // namespace tw::platform
