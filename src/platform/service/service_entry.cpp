/*
 * Implements the service entry that the manager calls once the dispatcher hands control over.
 * `service_main` registers `service_control_handler` with a heap `HandlerContext` that owns a copy
 * of the body's stop callback. It then calls `start`, reports Running, runs the body and reports
 * Stopped with an exit code. The handler and `service_main` share only that context: the handler
 * takes the callback out atomically, so only the first stop-type control invokes it. Registered
 * contexts are parked in a process-lifetime list because the manager may call the handler until
 * the process ends.
 */
#include "platform/service/service_entry.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/service/service_control.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw::platform {

namespace {

// Thirty seconds, sent with both the Running and the Stopped reports.
constexpr std::uint32_t kWaitHintMs = 30'000;

// What the handler is registered with: its own copy of the body's stop
// request, given up by the first stop-type control.
struct HandlerContext {
    // The callback copy lives on the heap behind an atomic pointer so the handler can claim it
    // with one exchange; the destructor deletes whatever is left, which is null once a stop was
    // handled.
    explicit HandlerContext(std::function<void()> stop) : stop(new std::function<void()>(std::move(stop))) {}
    ~HandlerContext() { delete stop.load(); }
    std::atomic<std::function<void()>*> stop;
};

// The manager may call a handler until the process ends, so a registered
// context is kept until then.
void keep_for_process_lifetime(std::unique_ptr<HandlerContext> context) {
    static std::mutex mutex;
    // The list is allocated once and never freed, so the contexts it holds are not destroyed at
    // exit; the mutex serialises pushes from concurrent calls.
    static std::vector<std::unique_ptr<HandlerContext>>* kept = new std::vector<std::unique_ptr<HandlerContext>>();
    std::lock_guard lock(mutex);
    kept->push_back(std::move(context));
}

}  // namespace

ServiceStatusReport running_status_report() {
    ServiceStatusReport report;
    report.current_state = static_cast<std::uint32_t>(ScmServiceState::Running);
    report.controls_accepted = kServiceAcceptStop | kServiceAcceptShutdown;
    report.wait_hint = kWaitHintMs;
    return report;
}

ServiceStatusReport stopped_status_report(std::uint32_t exit_code) {
    ServiceStatusReport report;
    report.current_state = static_cast<std::uint32_t>(ScmServiceState::Stopped);
    report.win32_exit_code = exit_code;
    report.wait_hint = kWaitHintMs;
    return report;
}

void service_main(ServiceControlApi& api, const ServiceBody& body) {
    auto context = std::make_unique<HandlerContext>(body.stop);
    // When registration is refused, `context` is destroyed as the function returns and nothing is
    // reported.
    if (!api.register_control_handler(kServiceName, &service_control_handler, context.get())) return;
    keep_for_process_lifetime(std::move(context));

    // This is called only from inside a catch block, so `std::current_exception` is the exception
    // being handled; it logs the error and yields exit code 1.
    const auto agent_failed = [] {
        log::error("agent exited with an error", {{"error", error_message(std::current_exception())}});
        return std::uint32_t{1};
    };
    if (body.start) {
        std::uint32_t refused = 0;
        try {
            refused = body.start();
        } catch (...) {
            refused = agent_failed();
        }
        // A non-zero result, such as `kErrorBadConfiguration` (1610), or 1 after a throw, is
        // reported as Stopped with that code and Running is never sent.
        if (refused != 0) {
            (void)api.set_service_status(stopped_status_report(refused));
            return;
        }
    }
    (void)api.set_service_status(running_status_report());
    std::uint32_t exit_code = 0;
    // Without `run`, `exit_code` stays 0 and Stopped follows Running at once.
    if (body.run) {
        try {
            body.run();
        } catch (...) {
            exit_code = agent_failed();
        }
    }
    (void)api.set_service_status(stopped_status_report(exit_code));
}

std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t, void*, void* context) {
    switch (control) {
        case kServiceControlStop:
        case kServiceControlShutdown:
        case kServiceControlPreshutdown: {
            auto* handler_context = static_cast<HandlerContext*>(context);
            // Exchanging to null means a second stop, or a shutdown racing with it, finds nothing
            // and returns NO_ERROR; the first caller invokes the copy and then deletes it.
            if (std::function<void()>* stop = handler_context->stop.exchange(nullptr)) {
                // An empty `std::function` is skipped rather than called.
                if (*stop) (*stop)();
                delete stop;
            }
            return kNoError;
        }
        // Interrogate answers NO_ERROR without sending a new status.
        case kServiceControlInterrogate:
            return kNoError;
        // Pause and any other control get `ERROR_CALL_NOT_IMPLEMENTED` (120).
        default:
            return kErrorCallNotImplemented;
    }
}

}  // namespace tw::platform
