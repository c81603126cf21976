/*
 * Returns one constant message, built without asking the system.
 */
#include "support/service_dispatch.hpp"

namespace tw {

std::string service_dispatcher_outside_manager_text() {
    return "The service process could not connect to the service controller. (os error 1063)";
}

}  // namespace tw
