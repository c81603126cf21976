#include "agent/monitoring_start.hpp"

#include <utility>

namespace tw {

SecurityLink security_link(SecurityHandle* security) {
    SecurityLink link;
    if (!security) return link;
    link.events = &security->events;
    if (security->read_only_store) link.store = &security->read_only_store->conn;
    return link;
}

void run_monitoring_loop(const Config& config, const NotificationSender& notifications,
                         SecurityHandle* security, RunningFlag flag) {
    const MonitoringEnvironment env = host_monitoring_environment(flag);
    run_monitoring_loop(config, notifications, security_link(security), std::move(flag), env);
}

}  // namespace tw
