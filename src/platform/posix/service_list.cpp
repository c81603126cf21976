/*
 * Listing Windows services here logs that none exist and returns an empty list.
 */
#include "platform/service_list.hpp"

namespace tw::platform {

std::vector<ServiceInfo> list_windows_services() {
    log_service_list_unavailable("this system has no Windows services");
    return {};
}

}  // namespace tw::platform
