#include "platform/console_signals.hpp"

#include <atomic>

#include "platform/windows/win32.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

constexpr LONG kMaxOutstanding = 255;

// After a close, log-off or shut-down event the system ends the process
// as soon as the routine returns (and by itself after a few seconds):
// the routine holds on this long so the orderly stop can finish and end
// the process itself.
constexpr DWORD kStopGraceMs = 10'000;

HANDLE g_requests = nullptr;
std::atomic<bool> g_installed{false};

// Runs on a thread the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
    // Beyond the maximum count the release fails: the requests already
    // outstanding stop the agent all the same.
    ReleaseSemaphore(g_requests, 1, nullptr);
    switch (event) {
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends when its stop is done (the program exits
            // then, ending this thread too), or when this wait is over.
            Sleep(kStopGraceMs);
            break;
        default:
            break;
    }
    return TRUE;
}

}  // namespace

void install_console_signal_handler() {
    if (g_installed.exchange(true)) throw Error("console signal handler is already installed");
    g_requests = CreateSemaphoreW(nullptr, 0, kMaxOutstanding, nullptr);
    if (g_requests == nullptr) win::fail_last_error("creating console signal semaphore");
    if (!SetConsoleCtrlHandler(on_console_event, TRUE)) win::fail_last_error("registering console signal handler");
}

bool wait_console_signal() { return WaitForSingleObject(g_requests, INFINITE) == WAIT_OBJECT_0; }

}  // namespace tw::platform
