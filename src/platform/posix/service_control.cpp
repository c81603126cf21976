/*
 * Drives the Windows service manager through sc.exe commands rather than native handles: the
 * manager and each service hold null handles and a service name. Each operation runs one sc.exe
 * command and throws with its output when the command fails. Access masks serve only to refuse
 * administrator rights to a process that is not elevated.
 */
#include "platform/service/service_control.hpp"

#include <fmt/format.h>

#include "platform/tools/elevation.hpp"
#include "platform/tools/windows_tools.hpp"
#include "util/error.hpp"

// The service manager through `sc.exe`, the way an administrator would
// drive it from a prompt.

namespace tw::platform {

namespace {

constexpr const char* kSc = "sc.exe";
constexpr std::uint32_t kDefinedStates = 7;

// Runs sc.exe; its failure is an error with what it printed.
std::string run_sc(const std::vector<std::string>& args) {
    ToolResult result = run_windows_tool(kSc, args);
    if (!tool_succeeded(result)) throw Error(tool_failure_text(kSc, result));
    return result.out;
}

// Rights that Windows grants only to administrators.
void require_administrator_rights(std::uint32_t access, std::uint32_t administrator_rights) {
    if ((access & administrator_rights) != 0 && !is_elevated()) throw Error(std::string(kAccessDeniedError));
}

}  // namespace

ServiceManager ServiceManager::open(std::uint32_t access) {
    // Every right except kScManagerConnect counts as an administrator right here.
    require_administrator_rights(access, ~kScManagerConnect);
    return ServiceManager(nullptr);
}

ServiceHandle ServiceManager::create_service(const ServiceDefinition& definition, std::uint32_t) const {
    run_sc({"create", definition.name, "type=", "own", "start=", "auto", "error=", "normal", "binPath=",
            definition.command_line, "DisplayName=", definition.display_name, "obj=", "LocalSystem"});
    return ServiceHandle(definition.name, nullptr);
}

ServiceHandle ServiceManager::open_service(std::string_view name, std::uint32_t access) const {
    require_administrator_rights(access, kServiceChangeConfig | kServiceStart | kServiceStop | kAccessDelete);
    // queryex fails for an unknown service, so this both checks that the service exists and throws
    // when it does not.
    run_sc({"queryex", std::string(name)});
    return ServiceHandle(std::string(name), nullptr);
}

void ServiceHandle::set_description(std::string_view text) const {
    run_sc({"description", name_, std::string(text)});
}

void ServiceHandle::set_failure_actions(const ServiceFailureActions& actions) const {
    std::string list;
    // Delays of 5000 ms and 60000 ms give "restart/5000/restart/60000".
    for (std::chrono::milliseconds delay : actions.restart_delays) {
        if (!list.empty()) list += '/';
        list += fmt::format("restart/{}", delay.count());
    }
    run_sc({"failure", name_, "reset=", std::to_string(actions.reset_period.count()), "actions=", list});
}

bool ServiceHandle::set_failure_actions_flag(bool on) const {
    run_sc({"failureflag", name_, on ? "1" : "0"});
    // Returns true whenever sc.exe succeeds; a failure throws instead.
    return true;
}

void ServiceHandle::start() const { run_sc({"start", name_}); }

ScmServiceState ServiceHandle::query_state() const {
    std::optional<std::uint32_t> state = parse_service_state(run_sc({"queryex", name_}));
    if (!state) throw Error("sc.exe reported no service state");
    // Only the values 1 through 7 are cast to ScmServiceState; anything else throws with the
    // number.
    if (*state < 1 || *state > kDefinedStates)
        throw Error(fmt::format("the service is in an undefined state ({})", *state));
    return static_cast<ScmServiceState>(*state);
}

void ServiceHandle::stop() const { run_sc({"stop", name_}); }

void ServiceHandle::remove() const { run_sc({"delete", name_}); }

}  // namespace tw::platform
