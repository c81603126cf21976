// The monitoring loop as the agent runs it: over the real host, linked to
// security auditing when that runs (the event channel for service changes
// and incident reports, the read-only store for related changes).
#pragma once

#include "agent/security_handle.hpp"
#include "config/config.hpp"
#include "core/running_flag.hpp"
#include "incident/monitoring_loop.hpp"
#include "notification/notification_queue.hpp"

namespace tw {

// What the security side lends the loop; both parts absent without it.
// The read-only store is taken from the handle once security auditing has
// put it there, which may be after the loop started.
SecurityLink security_link(SecurityHandle* security);

// The agent's monitoring loop over the real host, until the flag is
// cleared.
void run_monitoring_loop(const Config& config, const NotificationSender& notifications,
                         SecurityHandle* security, RunningFlag flag);

}  // namespace tw
