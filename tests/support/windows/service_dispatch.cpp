#include "support/service_dispatch.hpp"

#include <system_error>

#include "system_expectations.hpp"

namespace tw {

// The system's own text for error 1063.
std::string service_dispatcher_outside_manager_text() { return system_text(std::errc::not_supported, 1063); }

}  // namespace tw
