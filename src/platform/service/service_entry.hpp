// The service entry and its control handler: what runs when the Service
// Control Manager starts the agent as a service.
//
// `service_main` registers the control handler, reports Running, runs the
// service body that `service-run` hands in, and reports Stopped once the
// body has returned (exit code 1 after an error). A body that cannot start
// (its configuration cannot be read) is stopped right after registration
// with the exit code it gives, without Running. It never reports pending
// states. The handler asks the body to stop on the first stop, shutdown or
// pre-shutdown control.
//
// The two calls the entry makes of the manager are behind
// `ServiceControlApi`, which the dispatcher supplies.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace tw::platform {

inline constexpr std::string_view kServiceName = "Tarnwick";

// Service status values (Windows).
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceAcceptStop = 0x1;
inline constexpr std::uint32_t kServiceAcceptShutdown = 0x4;

// Control codes.
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlPause = 2;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlShutdown = 5;
inline constexpr std::uint32_t kServiceControlPreshutdown = 15;

// Handler answers.
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kErrorCallNotImplemented = 120;

// The exit code of a service whose configuration cannot be read
// (ERROR_BAD_CONFIGURATION: the manager shows "The configuration data for
// this product is corrupt.").
inline constexpr std::uint32_t kErrorBadConfiguration = 1610;

// One status report, field for field as the manager takes it.
struct ServiceStatusReport {
    std::uint32_t service_type = kServiceWin32OwnProcess;
    std::uint32_t current_state = 0;
    std::uint32_t controls_accepted = 0;
    std::uint32_t win32_exit_code = 0;
    std::uint32_t service_specific_exit_code = 0;
    std::uint32_t check_point = 0;
    std::uint32_t wait_hint = 0;
    bool operator==(const ServiceStatusReport&) const = default;
};

// Running: stop and shutdown accepted (`current_state` holds a
// `ScmServiceState`). Stopped with its exit code: 0, 1 after a failure of
// the agent, or why the service could not start.
ServiceStatusReport running_status_report();
ServiceStatusReport stopped_status_report(std::uint32_t exit_code);

using ServiceControlHandler = std::uint32_t (*)(std::uint32_t control, std::uint32_t event_type, void* event_data,
                                                void* context);

// What the service entry asks of the manager.
class ServiceControlApi {
public:
    virtual ~ServiceControlApi() = default;
    // Registers the handler for the named service; false when refused.
    virtual bool register_control_handler(std::string_view service_name, ServiceControlHandler handler,
                                          void* context) = 0;
    // Reports the service's status; false when refused.
    virtual bool set_service_status(const ServiceStatusReport& report) = 0;
};

// What the service runs: `run` works until it returns and throws the
// agent's error; `stop` asks it to end, at most once, from the thread of the
// manager's control. Without `run` the service stops at once. `start`, when
// given, comes first, once the manager is reached: a result other than 0 is
// the exit code the service stops with at once, without running.
struct ServiceBody {
    std::function<void()> run;
    std::function<void()> stop;
    std::function<std::uint32_t()> start;
};

// Runs the service from registration to the Stopped report. When the
// handler cannot be registered it returns at once: nothing is reported or
// logged. An error of the body is logged ("agent exited with an error").
// A `start` that throws counts as a failure (exit code 1).
void service_main(ServiceControlApi& api, const ServiceBody& body);

// The control handler registered by `service_main`; `context` is the one
// `service_main` registered with it. Stop, shutdown and pre-shutdown answer
// NO_ERROR (the first one asks the body to stop, later ones change
// nothing), interrogate answers NO_ERROR, everything else
// ERROR_CALL_NOT_IMPLEMENTED.
std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t event_type, void* event_data,
                                      void* context);

}  // namespace tw::platform
