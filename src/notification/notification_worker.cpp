/*
 * Runs the notify thread's loop: take each queued message until the channel yields none, hand
 * incident reports to every notifier, and hand alerts on only when the rate limiter admits them at
 * the current monotonic time. One limiter lives for the whole loop, so its state spans every
 * alert.
 */
#include "notification/notification_worker.hpp"

#include "notification/alert_rate_limiter.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

// Calls `send` on every notifier in turn; a failure is logged with the
// error's own message and does not stop the others.
template <class Send>
void deliver(const std::vector<std::unique_ptr<Notifier>>& notifiers, std::string_view failure,
             Send send) {
    // Each notifier gets its own try, so one that throws does not stop the ones after it.
    for (const auto& notifier : notifiers) {
        try {
            send(*notifier);
        } catch (...) {
            log::error(failure, {{"notifier", notifier->name()},
                                 {"error", error_message(std::current_exception())}});
        }
    }
}

}  // namespace

void run_notification_worker(NotificationReceiver receiver,
                             std::vector<std::unique_ptr<Notifier>> notifiers,
                             std::shared_ptr<const Clock> clock) {
    AlertRateLimiter limiter;
    // recv yields nothing once the channel is closed and drained, which ends the worker.
    while (auto message = receiver.recv()) {
        // Incident reports skip the rate limiter entirely.
        if (auto* report = std::get_if<IncidentReport>(&*message)) {
            deliver(notifiers, "incident notification failed",
                    [&](Notifier& n) { n.send_incident(*report); });
            continue;
        }
        auto& alert = std::get<SecurityAlert>(*message);
        // A refused alert reaches no notifier at all, not just some of them.
        if (!limiter.admit(alert, clock->monotonic())) continue;
        deliver(notifiers, "alert notification failed", [&](Notifier& n) { n.send_alert(alert); });
    }
}

}  // namespace tw
