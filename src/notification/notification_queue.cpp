/*
 * Creates the bounded notification channel and offers messages to it without blocking the
 * producer.
 */
#include "notification/notification_queue.hpp"

#include "util/log.hpp"

namespace tw {

Channel<Notification> make_notification_queue(std::size_t capacity) {
    return make_channel<Notification>(capacity);
}

void enqueue_notification(const NotificationSender& sender, Notification notification) {
    // Only a full queue is logged. Any other outcome, including a closed queue, passes silently.
    if (sender.try_send(notification) == TrySend::Full) {
        log::warn("notification queue full; dropping notification (it is still stored and searchable)");
    }
}

}  // namespace tw
