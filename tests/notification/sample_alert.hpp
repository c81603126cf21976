// Alerts for the channel tests: one with only the required fields and one
// with every optional field, non-ASCII included.
#pragma once

#include <chrono>

#include "notification/security_alert.hpp"

namespace tw {

inline SecurityAlert bare_sample_alert(Severity severity = Severity::High) {
    using namespace std::chrono;
    SecurityAlert a;
    a.event_id = 7;
    a.host = "web01";
    a.rule = "rdp_from_new_source";
    a.title = "Logon from a new source";
    a.ts = sys_days(2026y / 3 / 1) + 9h + 15min + 2s + 450ms;
    a.severity = severity;
    return a;
}

inline SecurityAlert full_sample_alert(Severity severity = Severity::Critical) {
    SecurityAlert a = bare_sample_alert(severity);
    a.user = "CORP\\j\xC3\xBCrgen";
    a.src_ip = "203.0.113.9";
    a.session_id = "S20260301-a1b2c3";
    a.target = "C:\\Windows\\System32\\drivers\\etc\\hosts";
    a.command_line = "notepad.exe \"hosts\"";
    return a;
}

}  // namespace tw
