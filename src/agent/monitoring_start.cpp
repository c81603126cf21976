#include "agent/monitoring_start.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace tw {

SecurityLink security_link(SecurityHandle* security) {
    SecurityLink link;
    if (!security) return link;
    link.events = &security->events;
    // Security auditing may start later, on another thread: the store is
    // asked for at each use, and once there it is the loop's own.
    link.store = [hand_over = security->read_only_store,
                  taken = std::make_shared<std::optional<EventStore>>()]() -> sql::Db* {
        if (!*taken) *taken = hand_over->take();
        return *taken ? &(*taken)->conn : nullptr;
    };
    return link;
}

void run_monitoring_loop(const Config& config, const NotificationSender& notifications,
                         SecurityHandle* security, RunningFlag flag) {
    const MonitoringEnvironment env = host_monitoring_environment(flag);
    run_monitoring_loop(config, notifications, security_link(security), std::move(flag), env);
}

}  // namespace tw
