// A recorded SSH session with one event of each kind the session views
// treat specially: a login, a command with its working directory, a sudo,
// a file change with its attribution and diff, an alert, an elevated
// command without a run-as account and hostile text, and a non-file event
// whose details carry a diff.
#pragma once

#include "cli/query/query_fixture.hpp"

namespace tw::cli {

// Every event made by sample_session_events gets this id through its add helper, and each test
// looks the session up by it.
inline const std::string kSessionId = "S260314-00ab12";

// The stored counters agree with sample_session_events: three events carry a process (vim, sudo,
// echo), one is a privilege event, one is a file change and one is an alert.
inline StoredSession sample_session() {
    StoredSession s;
    s.id = kSessionId;
    s.user = "alice";
    s.protocol = "ssh";
    s.src_ip = "203.0.113.9";
    s.src_port = 52814;
    s.auth_method = "publickey";
    s.key_fingerprint = "SHA256:abc";
    // The session runs from two hours to one hour before kQueryNow, and its last activity falls
    // one minute before its end, so the events placed between start and start + 9min all lie
    // inside it.
    s.start_ts = kQueryNow - 2h;
    s.end_ts = kQueryNow - 1h;
    s.last_activity = kQueryNow - 1h - 1min;
    s.status = StoredSessionStatus::Ended;
    s.end_reason = "logoff";
    s.keys = {"logon:0x3e7", "pid:4242"};
    s.base_keys = 1;
    s.commands = 3;
    s.privileged = 1;
    s.file_changes = 1;
    s.alerts = 1;
    s.max_severity = Severity::High;
    return s;
}

// The added line holds <, >, & and a double quote, so the page must escape each of them where it
// shows the diff.
inline const std::string kHostsDiff =
    "--- /etc/hosts (before)\n+++ /etc/hosts (after)\n@@ -1 +1 @@\n-127.0.0.1 localhost\n+127.0.0.1 localhost "
    "<evil> & \"co\"\n";

// The events are in time order, and tests index into this order: events[0] is the login and
// events[3] is the file change. add copies the session id onto each event before storing it.
inline std::vector<Event> sample_session_events() {
    const UtcTime start = kQueryNow - 2h;
    std::vector<Event> events;
    auto add = [&](Event e) {
        e.session_id = kSessionId;
        events.push_back(std::move(e));
    };
    Event login = event_at(Category::Session, "session.start", "alice logged in via ssh from 203.0.113.9", start);
    login.user = "alice";
    add(login);

    Event vim = event_at(Category::Process, "process.start", "process started: vim", start + 5min);
    // ProcessInfo is positional: the sixth field is the working directory, which the row shows as
    // "in …", and the last is the run-as account.
    vim.process = ProcessInfo{5000, 4242, "vim", "/usr/bin/vim", "vim /etc/hosts", "/home/alice", "bash", std::nullopt};
    add(vim);

    Event sudo = event_at(Category::Privilege, "privilege.sudo", "sudo: alice ran systemctl restart nginx", start + 6min,
                          Severity::Low);
    sudo.process = ProcessInfo{5001, 4242, "sudo", std::nullopt, "sudo systemctl restart nginx", std::nullopt,
                               std::nullopt, "root"};
    // With "elevated" set and run-as "root", the row adds the "as root" note.
    sudo.set_detail("elevated", true);
    add(sudo);

    Event change = event_at(Category::File, "file.modified", "file modified: /etc/hosts", start + 7min, Severity::Medium);
    change.user = "alice";
    change.target = "/etc/hosts";
    change.set_detail_json("attribution", {{"confidence", "high"}, {"reason", "vim by alice in the session"}});
    change.set_detail("diff", kHostsDiff);
    add(change);

    Event alert = event_at(Category::Alert, "alert.sensitive_file", "sensitive file changed: /etc/hosts",
                           start + 7min + 1s, Severity::High);
    add(alert);

    // The command line holds an ESC control byte. "elevated" is false and there is no run-as
    // account, so the row must not add an "as" note.
    Event hostile = event_at(Category::Process, "process.start", "process started: echo", start + 8min);
    hostile.process = ProcessInfo{5002, 4242, "echo", std::nullopt, "echo \x1b[2Jgone", std::nullopt, std::nullopt,
                                  std::nullopt};
    hostile.set_detail("elevated", false);
    add(hostile);

    // This Auth event is not a file event, yet its details carry a diff, so the golden page also
    // pins how such a diff is shown.
    Event odd = event_at(Category::Auth, "auth.note", "odd auth event", start + 9min);
    odd.set_detail("diff", "+not a file diff\n");
    add(odd);
    return events;
}

}  // namespace tw::cli
