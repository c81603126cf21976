#include "support/service_manager_lock.hpp"

namespace tw {

// No service manager here: nothing to take turns on.
struct ServiceManagerLock::State {};

ServiceManagerLock::ServiceManagerLock() = default;
ServiceManagerLock::~ServiceManagerLock() = default;

}  // namespace tw
