/*
 * Builds the plain alert text every notification channel shares: the upper-case severity and
 * title, the host, the UTC time, whichever optional fields are present, and the rule.
 */
#include "notification/alert_text.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace tw {

std::string severity_label(Severity severity) {
    std::string label(severity_name(severity));
    for (char& c : label) {
        // Only ASCII lower-case letters are raised, with no locale lookup.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return label;
}

std::string whole_percent(float value) { return fmt::format("{:.0f}", static_cast<double>(value)); }

std::string render_alert_text(const SecurityAlert& a) {
    std::string out = fmt::format("[{}] {}\nHost: {}\nTime: {:%Y-%m-%d %H:%M:%S} UTC",
                                  severity_label(a.severity), a.title, a.host,
                                  std::chrono::floor<std::chrono::seconds>(a.ts));
    auto line = [&](std::string_view label, const std::optional<std::string>& value) {
        if (value) out += fmt::format("\n{}: {}", label, *value);
    };
    line("User", a.user);
    line("Source", a.src_ip);
    line("Target", a.target);
    line("Command", a.command_line);
    // The {0} index puts the session id in twice: once bare, and once inside the command that
    // shows it on the host.
    if (a.session_id) {
        out += fmt::format("\nSession: {0}   (on the host: tarnwick session {0})", *a.session_id);
    }
    out += fmt::format("\nRule: {}", a.rule);
    return out;
}

}  // namespace tw
