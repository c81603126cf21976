// The console notification channel, always the first of the list: prints
// each alert and a short incident summary to standard output (or to the
// stream it was given). Writing never fails the notification.
#pragma once

#include <iosfwd>
#include <string>

#include "notification/notifier.hpp"

namespace tw {

class ConsoleNotifier : public Notifier {
public:
    // Writes to standard output.
    ConsoleNotifier();
    // Writes to `out`, which must outlive the notifier.
    explicit ConsoleNotifier(std::ostream& out) : out_(&out) {}

    std::string_view name() const override { return "console"; }
    void send_incident(const IncidentReport& report) override;
    void send_alert(const SecurityAlert& alert) override;

private:
    void write_block(const std::string& block);

    std::ostream* out_;
};

// The blocks the console prints, each ending in a blank line.
std::string console_alert_block(const SecurityAlert& alert);
std::string console_incident_block(const IncidentReport& report);

}  // namespace tw
