// The notification worker: the body of the thread "notify".
//
// It takes each message off the notification queue and hands it to every
// notifier in list order, applying the alert rate limit. A failing notifier
// is logged and the next one still runs. It returns once the queue is
// closed (every sender gone) and everything queued has been delivered.
#pragma once

#include <memory>
#include <vector>

#include "core/clock.hpp"
#include "notification/notification_queue.hpp"
#include "notification/notifier.hpp"

namespace tw {

void run_notification_worker(NotificationReceiver receiver,
                             std::vector<std::unique_ptr<Notifier>> notifiers,
                             std::shared_ptr<const Clock> clock = system_clock());

}  // namespace tw
