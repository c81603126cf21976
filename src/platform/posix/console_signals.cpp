/*
 * Turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into requests that a thread waits for. The handler
 * posts a semaphore, and wait_console_signal takes one request at a time. Installing may happen
 * once, and must happen before the first wait.
 */
#include "platform/console_signals.hpp"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "util/error.hpp"

namespace tw::platform {

namespace {

constexpr int kMaxOutstanding = 255;

sem_t g_requests;
std::atomic<int> g_outstanding{0};
std::atomic<bool> g_installed{false};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

extern "C" void on_console_signal(int) {
    int saved_errno = errno;
    // fetch_add returns the count before this signal. With 255 requests already pending, the extra
    // signal is dropped and the counter is put back, so the semaphore never exceeds the cap.
    if (g_outstanding.fetch_add(1) < kMaxOutstanding) {
        sem_post(&g_requests);
    } else {
        g_outstanding.fetch_sub(1);
    }
    // sem_post may change errno, so the interrupted code gets its own value back.
    errno = saved_errno;
}

}  // namespace

void install_console_signal_handler() {
    if (g_installed.exchange(true)) throw Error("console signal handler is already installed");
    if (sem_init(&g_requests, 0, 0) != 0)
        throw Error(std::string("creating console signal semaphore: ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = on_console_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        if (sigaction(signal, &action, nullptr) != 0)
            throw Error(std::string("registering console signal handler: ") + std::strerror(errno));
    }
}

bool wait_console_signal() {
    while (sem_wait(&g_requests) != 0) {
        if (errno != EINTR) return false;
    }
    g_outstanding.fetch_sub(1);
    return true;
}

}  // namespace tw::platform
