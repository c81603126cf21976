#include "support/service_manager_lock.hpp"

#include "platform/windows/win32.hpp"

namespace tw {

namespace win = platform::win;

struct ServiceManagerLock::State {
    win::UniqueHandle mutex;
};

ServiceManagerLock::ServiceManagerLock() : state_(std::make_unique<State>()) {
    state_->mutex.reset(CreateMutexW(nullptr, FALSE, L"Local\\tarnwick-test-service-manager"));
    if (!state_->mutex) win::fail_last_error("creating the service manager's test lock");
    // An abandoned lock (its holder ended without letting go) is ours too.
    WaitForSingleObject(state_->mutex.get(), INFINITE);
}

ServiceManagerLock::~ServiceManagerLock() { ReleaseMutex(state_->mutex.get()); }

}  // namespace tw
