// A Windows service for tests that ignores the stop control: it answers it
// and goes on running until the file named by its one argument exists,
// then reports Stopped and ends. It runs as the service "Tarnwick". Tests use it to watch a caller wait for a
// service that takes its time to stop.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace {

std::wstring g_release_file;
SERVICE_STATUS_HANDLE g_status = nullptr;

void report(DWORD state, DWORD accepted) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    SetServiceStatus(g_status, &status);
}

DWORD WINAPI on_control(DWORD control, DWORD, LPVOID, LPVOID) {
    return control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR
                                                                                    : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI service_main(DWORD, LPWSTR*) {
    g_status = RegisterServiceCtrlHandlerExW(L"Tarnwick", &on_control, nullptr);
    if (g_status == nullptr) return;
    report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    while (GetFileAttributesW(g_release_file.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(50);
    report(SERVICE_STOPPED, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    g_release_file = argv[1];
    wchar_t name[] = L"Tarnwick";
    SERVICE_TABLE_ENTRYW table[] = {{name, &service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
