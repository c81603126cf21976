/*
 * Wraps the service control manager: ServiceManager opens the local active database and creates or
 * opens services, and ServiceHandle changes, starts, stops, queries and deletes one service. Each
 * handle lives in a shared_ptr whose deleter calls CloseServiceHandle, so copies share it and the
 * last copy closes it. Texts are checked and widened before any call, and a failing call throws
 * through fail_last_error.
 */
#include "platform/service/service_control.hpp"

#include <fmt/format.h>

#include "platform/windows/win32.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

std::shared_ptr<void> owned(SC_HANDLE handle) {
    return std::shared_ptr<void>(handle, [](void* h) { CloseServiceHandle(static_cast<SC_HANDLE>(h)); });
}

// Gives back the raw handle for the API calls; the shared_ptr keeps ownership.
SC_HANDLE sc(const std::shared_ptr<void>& handle) { return static_cast<SC_HANDLE>(handle.get()); }

// A NUL inside a text would cut it short where the system reads it.
std::wstring api_text(std::string_view text, std::string_view what) {
    if (text.find('\0') != std::string_view::npos) throw Error(fmt::format("the {} contains a NUL character", what));
    return win::wide_from_utf8(text);
}

void check(BOOL ok) {
    if (!ok) win::fail_last_error();
}

template <class Info>
void change_config(SC_HANDLE service, DWORD level, Info& info) {
    check(ChangeServiceConfig2W(service, level, &info));
}

}  // namespace

ServiceManager ServiceManager::open(std::uint32_t access) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, access);
    if (manager == nullptr) win::fail_last_error();
    return ServiceManager(owned(manager));
}

ServiceHandle ServiceManager::create_service(const ServiceDefinition& definition, std::uint32_t access) const {
    // All three texts are converted before the service is created, so a NUL in any of them throws
    // before the manager is called.
    const std::wstring name = api_text(definition.name, "service name");
    const std::wstring display_name = api_text(definition.display_name, "display name");
    const std::wstring command_line = api_text(definition.command_line, "command line");
    // LocalSystem: no account and no password; no load-order group, tag or
    // dependencies.
    SC_HANDLE service = CreateServiceW(sc(handle_), name.c_str(), display_name.c_str(), access,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       command_line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service == nullptr) win::fail_last_error();
    return ServiceHandle(definition.name, owned(service));
}

ServiceHandle ServiceManager::open_service(std::string_view name, std::uint32_t access) const {
    SC_HANDLE service = OpenServiceW(sc(handle_), api_text(name, "service name").c_str(), access);
    if (service == nullptr) win::fail_last_error();
    return ServiceHandle(std::string(name), owned(service));
}

void ServiceHandle::set_description(std::string_view text) const {
    std::wstring description = api_text(text, "description");
    // info points into description, which lives until the call below has returned.
    SERVICE_DESCRIPTIONW info{description.data()};
    change_config(sc(handle_), SERVICE_CONFIG_DESCRIPTION, info);
}

void ServiceHandle::set_failure_actions(const ServiceFailureActions& actions) const {
    std::vector<SC_ACTION> list;
    // Each delay becomes one restart action, in order, so delays of 1000 ms and 60000 ms make two
    // restarts; an empty list passes zero actions.
    for (std::chrono::milliseconds delay : actions.restart_delays)
        list.push_back(SC_ACTION{SC_ACTION_RESTART, static_cast<DWORD>(delay.count())});
    SERVICE_FAILURE_ACTIONSW info{};
    info.dwResetPeriod = static_cast<DWORD>(actions.reset_period.count());
    info.lpRebootMsg = nullptr;
    info.lpCommand = nullptr;
    info.cActions = static_cast<DWORD>(list.size());
    info.lpsaActions = list.data();
    change_config(sc(handle_), SERVICE_CONFIG_FAILURE_ACTIONS, info);
}

bool ServiceHandle::set_failure_actions_flag(bool on) const {
    SERVICE_FAILURE_ACTIONS_FLAG info{on ? TRUE : FALSE};
    // Returns false only for ERROR_INVALID_LEVEL; every other failure throws.
    if (ChangeServiceConfig2W(sc(handle_), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &info)) return true;
    if (GetLastError() == ERROR_INVALID_LEVEL) return false;  // a manager without the setting
    win::fail_last_error();
}

void ServiceHandle::start() const { check(StartServiceW(sc(handle_), 0, nullptr)); }

ScmServiceState ServiceHandle::query_state() const {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    check(QueryServiceStatusEx(sc(handle_), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                               &needed));
    // Only states from SERVICE_STOPPED to SERVICE_PAUSED are cast to ScmServiceState; any other
    // value throws, with the number in the message.
    if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED)
        throw Error(fmt::format("the service is in an undefined state ({})", status.dwCurrentState));
    return static_cast<ScmServiceState>(status.dwCurrentState);
}

void ServiceHandle::stop() const {
    SERVICE_STATUS status{};
    // The status the manager returns is not used; a refused stop throws through check.
    check(ControlService(sc(handle_), SERVICE_CONTROL_STOP, &status));
}

// DeleteService marks the service for deletion; the manager removes it once every handle to it has
// been closed.
void ServiceHandle::remove() const { check(DeleteService(sc(handle_))); }

}  // namespace tw::platform
