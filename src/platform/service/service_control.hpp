// The Service Control Manager as a client sees it: opening the manager,
// creating, configuring, starting, querying, stopping and deleting a
// service. The operations and their access rights are those of the Windows
// calls. Windows: the calls themselves. POSIX, which has no service
// manager: each one is the `sc.exe` call that does the same work (run
// through the Windows tool runner, so tests put a stand-in host on PATH),
// and the access rights that only administrators get are granted when the
// administrator test passes.
//
// Every failure throws tw::Error with the system's own text (for a tool,
// what it printed), without added context: callers add theirs. A handle
// is closed when the last copy of it goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"

namespace tw::platform {

// Access rights, with their Windows values.
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kScManagerCreateService = 0x0002;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kAccessDelete = 0x0001'0000;

// The seven states the Service Control Manager reports for a service, with
// their Windows values (not the service list's `ServiceState`).
enum class ScmServiceState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// "Stopped", "StartPending", ... "Paused".
std::string_view service_state_text(ScmServiceState state);

// The error text of an access right the caller does not hold.
inline constexpr std::string_view kAccessDeniedError = "Access is denied. (os error 5)";

// A service to create: its own process, started automatically, normal
// error control, running as LocalSystem, without load-order group, tag or
// dependencies.
struct ServiceDefinition {
    std::string name;
    std::string display_name;
    // The executable and its arguments, each quoted for the Windows command
    // line and separated by one blank.
    std::string command_line;
};

// What the manager does when the service fails: one restart after each
// delay in turn, the failure count reset after `reset_period`; no reboot
// message and no command.
struct ServiceFailureActions {
    std::vector<std::chrono::milliseconds> restart_delays;
    std::chrono::seconds reset_period{0};
};

class ServiceHandle {
public:
    const std::string& name() const { return name_; }

    void set_description(std::string_view text) const;
    void set_failure_actions(const ServiceFailureActions& actions) const;
    // Whether the failure actions also apply when the service stops by
    // itself with a non-zero exit code. False when the system has no such
    // setting (it then applies them after crashes only).
    bool set_failure_actions_flag(bool on) const;
    void start() const;
    // The current state; a state outside the seven defined ones is an error.
    ScmServiceState query_state() const;
    // Sends the stop control.
    void stop() const;
    // Marks the service for deletion (it goes once it has stopped).
    void remove() const;

private:
    friend class ServiceManager;
    ServiceHandle(std::string name, std::shared_ptr<void> handle) : name_(std::move(name)), handle_(std::move(handle)) {}
    std::string name_;
    std::shared_ptr<void> handle_;  // the system's handle (none on POSIX)
};

class ServiceManager {
public:
    // Opens the manager of the local computer with the given rights.
    static ServiceManager open(std::uint32_t access);

    ServiceHandle create_service(const ServiceDefinition& definition, std::uint32_t access) const;
    ServiceHandle open_service(std::string_view name, std::uint32_t access) const;

private:
    explicit ServiceManager(std::shared_ptr<void> handle) : handle_(std::move(handle)) {}
    std::shared_ptr<void> handle_;  // the system's handle (none on POSIX)
};

// The `sc.exe` calls (on every system) that the start-up registration
// makes by service name. `set_service_start_type` ("auto" or "demand") throws tw::Error
// ("running sc.exe: ...") when the tool cannot be run and otherwise returns
// how it ended; starting and stopping are attempted and their outcome left
// unread.
ToolResult set_service_start_type(std::string_view name, std::string_view start);
void try_start_service(std::string_view name);
void try_stop_service(std::string_view name);

// How the POSIX stand-in reads a service's state: the state number in the
// output of `sc.exe queryex`: the first line
// "label : N  WORD" whose word is one of the state names (STOPPED,
// START_PENDING, ... PAUSED) or whose label is STATE. Only the number and
// the state words are read, so output in another language reads the same.
// nullopt when there is no such line (a number beyond 32 bits reads as
// 0xFFFFFFFF, an undefined state).
std::optional<std::uint32_t> parse_service_state(std::string_view sc_output);

}  // namespace tw::platform
