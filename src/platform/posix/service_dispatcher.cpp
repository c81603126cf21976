/*
 * On POSIX the service dispatcher cannot run: every call throws the service-controller connect
 * error.
 */
#include "platform/service/service_dispatcher.hpp"

#include <string>

#include "util/error.hpp"

namespace tw::platform {

void run_service_dispatcher(std::string_view, const ServiceMain&) {
    throw Error(std::string(kServiceControllerConnectError));
}

}  // namespace tw::platform
