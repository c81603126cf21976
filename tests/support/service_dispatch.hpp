// What the agent reports when `service-run` is started from a console
// instead of by the service control manager: system error 1063.
#pragma once

#include <string>

namespace tw {

// The error's text: the system's own on Windows; on POSIX, which has no
// service control manager, the Windows text the agent gives there.
std::string service_dispatcher_outside_manager_text();

}  // namespace tw
