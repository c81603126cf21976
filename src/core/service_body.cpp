/*
 * Guards one process-wide ServiceBody slot with a mutex; a store replaces any earlier body.
 */
#include "core/service_body.hpp"

#include <mutex>
#include <utility>

namespace tw {

namespace {

std::mutex g_mutex;
std::optional<ServiceBody> g_body;

}  // namespace

void store_service_body(ServiceBody body) {
    std::lock_guard lock(g_mutex);
    g_body = std::move(body);
}

std::optional<ServiceBody> take_service_body() {
    std::lock_guard lock(g_mutex);
    std::optional<ServiceBody> body = std::move(g_body);
    // A moved-from optional stays engaged, so the reset is what makes a second take return
    // nullopt.
    g_body.reset();
    return body;
}

}  // namespace tw
