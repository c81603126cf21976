// The interface of a notification channel (console, e-mail, webhook).
//
// Notifiers run only on the notification worker's thread, one message at a
// time, so they need no locking. A send that fails throws (tw::Error or any
// std::exception); the worker logs it and goes on with the next channel.
#pragma once

#include <string_view>

#include "notification/security_alert.hpp"
#include "report/incident_report.hpp"

namespace tw {

class Notifier {
public:
    virtual ~Notifier() = default;

    // The channel's fixed name for log fields: "console", "email", "webhook".
    virtual std::string_view name() const = 0;
    virtual void send_incident(const IncidentReport& report) = 0;
    virtual void send_alert(const SecurityAlert& alert) = 0;
};

}  // namespace tw
