// The service control dispatcher: hands the process over to the service
// control manager, which calls the service entry on a thread of its own
// with the manager's interface; the call returns once the service has
// stopped.
//
// Started outside the service control manager (from a console), the
// dispatcher fails with the system error 1063. POSIX has no service control
// manager: there the dispatcher always fails that way.
#pragma once

#include <functional>
#include <string_view>

#include "platform/service/service_entry.hpp"

namespace tw::platform {

// The system error text of a dispatcher started outside the service
// control manager.
inline constexpr std::string_view kServiceControllerConnectError =
    "The service process could not connect to the service controller. (os error 1063)";

using ServiceMain = std::function<void(ServiceControlApi&)>;

// Throws tw::Error when the dispatcher cannot be started.
void run_service_dispatcher(std::string_view service_name, const ServiceMain& service_main);

}  // namespace tw::platform
