// Held by a test for as long as it uses the system's service manager or
// starts `service-run` itself.
//
// Under Wine the service manager hands the control pipe of the service it
// is starting to the next process of the prefix that asks for one, so a
// `service-run` started from a console in one test process can take over a
// service another test process is starting (a real service manager checks
// that the process is the one it started). The test processes of one run
// take turns instead.
#pragma once

#include <memory>

namespace tw {

class ServiceManagerLock {
public:
    // Waits until no other test process holds it.
    ServiceManagerLock();
    ~ServiceManagerLock();
    ServiceManagerLock(const ServiceManagerLock&) = delete;
    ServiceManagerLock& operator=(const ServiceManagerLock&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tw
