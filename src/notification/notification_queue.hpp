// The notification queue: a bounded queue of `Notification` messages with
// any number of producers (the security pipeline, the monitoring loop) and
// one consumer, the worker on the thread "notify".
//
// Producers never wait: a full queue drops the new message with a warning
// (the alert or incident is already stored), a closed one drops it silently.
#pragma once

#include <cstddef>
#include <variant>

#include "core/channel.hpp"
#include "notification/security_alert.hpp"
#include "report/incident_report.hpp"

namespace tw {

// Either a finalised incident report or one alert; the message owns it.
using Notification = std::variant<IncidentReport, SecurityAlert>;

using NotificationSender = Sender<Notification>;
using NotificationReceiver = Receiver<Notification>;

inline constexpr std::size_t kNotificationQueueCapacity = 256;

Channel<Notification> make_notification_queue(std::size_t capacity = kNotificationQueueCapacity);

// Offers the message without waiting; see the header comment for drops.
void enqueue_notification(const NotificationSender& sender, Notification notification);

}  // namespace tw
