// Stands in for the service manager in tests of the service entry: keeps
// the registered handler and every status report.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service/service_entry.hpp"

namespace tw {

class FakeServiceControl : public platform::ServiceControlApi {
public:
    // When set, registration fails, but the name is still recorded.
    bool refuse_registration = false;

    bool register_control_handler(std::string_view name, platform::ServiceControlHandler handler,
                                  void* context) override {
        std::lock_guard lock(mutex_);
        registered_name_ = std::string(name);
        if (refuse_registration) return false;
        handler_ = handler;
        context_ = context;
        return true;
    }

    bool set_service_status(const platform::ServiceStatusReport& report) override {
        std::lock_guard lock(mutex_);
        reports_.push_back(report);
        changed_.notify_all();
        return false;  // a refused report changes nothing
    }

    // Calls the registered handler directly, outside the lock. It is only valid after a successful
    // registration, since handler_ starts null.
    std::uint32_t control(std::uint32_t code) { return handler_(code, 0, nullptr, context_); }

    // Waits up to ten seconds for at least count reports, woken by set_service_status. Returns
    // false on timeout.
    bool wait_for_reports(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reports_.size() >= count; });
    }
    // Returns a copy taken under the lock, so the caller can read it while reports keep arriving.
    std::vector<platform::ServiceStatusReport> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    std::string registered_name() {
        std::lock_guard lock(mutex_);
        return registered_name_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string registered_name_;
    platform::ServiceControlHandler handler_ = nullptr;
    void* context_ = nullptr;
    std::vector<platform::ServiceStatusReport> reports_;
};

}  // namespace tw
