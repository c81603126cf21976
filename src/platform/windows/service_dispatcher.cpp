#include "platform/service/service_dispatcher.hpp"

#include <atomic>
#include <string>

#include "platform/windows/win32.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

// The dispatcher calls the entry and the handler through plain function
// pointers: what they forward to is kept here for the process.
const ServiceMain* g_service_main = nullptr;
std::atomic<ServiceControlHandler> g_handler{nullptr};

DWORD WINAPI forward_control(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context) {
    ServiceControlHandler handler = g_handler.load();
    return handler != nullptr ? handler(control, event_type, event_data, context) : ERROR_CALL_NOT_IMPLEMENTED;
}

class ManagerApi : public ServiceControlApi {
public:
    bool register_control_handler(std::string_view service_name, ServiceControlHandler handler,
                                  void* context) override {
        g_handler.store(handler);
        status_ = RegisterServiceCtrlHandlerExW(win::wide_from_utf8(service_name).c_str(), &forward_control, context);
        return status_ != nullptr;
    }

    bool set_service_status(const ServiceStatusReport& report) override {
        SERVICE_STATUS status{};
        status.dwServiceType = report.service_type;
        status.dwCurrentState = report.current_state;
        status.dwControlsAccepted = report.controls_accepted;
        status.dwWin32ExitCode = report.win32_exit_code;
        status.dwServiceSpecificExitCode = report.service_specific_exit_code;
        status.dwCheckPoint = report.check_point;
        status.dwWaitHint = report.wait_hint;
        return SetServiceStatus(status_, &status) != FALSE;
    }

private:
    SERVICE_STATUS_HANDLE status_ = nullptr;
};

// Runs on the thread the service manager starts for the service.
void WINAPI service_entry(DWORD, LPWSTR*) {
    ManagerApi api;
    try {
        (*g_service_main)(api);
    } catch (...) {
        // Nothing may leave a callback of the system; the entry reports
        // and logs what the agent did.
    }
}

}  // namespace

void run_service_dispatcher(std::string_view service_name, const ServiceMain& service_main) {
    g_service_main = &service_main;
    std::wstring name = win::wide_from_utf8(service_name);
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), &service_entry}, {nullptr, nullptr}};
    // Blocks until the service has stopped.
    if (!StartServiceCtrlDispatcherW(table)) win::fail_last_error();
}

}  // namespace tw::platform
