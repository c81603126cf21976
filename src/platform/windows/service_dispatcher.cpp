#include "platform/service/service_dispatcher.hpp"

#include <string>

#include "util/error.hpp"

namespace tw::platform {

// Not yet handed to the Service Control Manager: behaves as a process
// started outside it.
void run_service_dispatcher(std::string_view, const ServiceMain&) {
    throw Error(std::string(kServiceControllerConnectError));
}

}  // namespace tw::platform
