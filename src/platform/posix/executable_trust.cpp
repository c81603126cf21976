/*
 * On POSIX this never gives a reason that an executable is replaceable.
 */
#include "platform/executable_trust.hpp"

namespace tw::platform {

std::optional<std::string> replaceable_executable_reason(const std::string&) { return std::nullopt; }

}  // namespace tw::platform
