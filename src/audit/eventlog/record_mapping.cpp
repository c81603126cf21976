/*
 * Turns one parsed event-log record into zero or more pipeline events by dispatching on provider
 * name and event id. OpenSSH records go to the sshd message mapping, which may return several
 * events, and Security-Auditing records go to map_security_event. Installer, service-control,
 * event-log and session-manager records go to the small builders in this file, each returning at
 * most one event built from the record's named or unnamed data. map_event_record then stamps that
 * single event and wraps it in a one-element vector, while the sshd result is returned untouched.
 */
#include "audit/eventlog/record_mapping.hpp"

#include <fmt/format.h>

#include <optional>

#include "audit/eventlog/security_mapping.hpp"
#include "audit/eventlog/sshd_messages.hpp"
#include "util/local_address.hpp"

namespace tw {

namespace {

// Always gives an event: the named fields are used as they are, with no check that they are
// present.
std::optional<Event> service_installed(const WinEvent& r) {
    const std::string& name = r.data("ServiceName");
    const std::string& image = r.data("ImagePath");
    Event e = Event::make(Category::Service, "service.installed", fmt::format("Service installed: {} ({})", name, image));
    e.outcome = Outcome::Success;
    e.with_target(name);
    e.set_detail("image_path", image);
    e.set_detail("start_type", r.data("StartType"));
    e.set_detail("account", r.data("AccountName"));
    return e;
}

std::optional<Event> log_cleared(const WinEvent& r) {
    const std::string actor = domain_user(r.data("SubjectDomainName"), r.data("SubjectUserName"));
    // Only ids 104 and 1102 reach here; 1102 names the Security log directly, while 104 takes the
    // log name from the record's Channel data.
    const bool security = r.event_id == 1102;
    const std::string channel = security ? "Security" : r.data("Channel");
    Event e = Event::make(Category::Agent, "log.cleared",
                          security ? fmt::format("Windows Security log was CLEARED by {}", actor)
                                   : fmt::format("Windows event log '{}' was cleared by {}", channel, actor));
    // Raised to High whichever log was cleared.
    e.severity = Severity::High;
    e.with_user(actor);
    e.with_target(channel);
    return e;
}

std::optional<Event> session_change(const WinEvent& r) {
    const std::string& session = r.data("SessionID");
    // A missing session id or session "0" gives no event, before the event id is even looked at.
    if (session.empty() || session == "0") return std::nullopt;
    const std::string& user = r.data("User");
    const std::string& address = r.data("Address");
    const bool remote = is_remote_address(address);
    // The suffix appears only in disconnect and reconnect messages; the logon message builds its
    // own wording, and logoff never names the address.
    const std::string suffix = remote ? fmt::format(" (from {})", address) : std::string();

    std::optional<Event> e;
    bool with_protocol = false;
    switch (r.event_id) {
        case 21:
            e = Event::make(Category::Session, "session.start",
                            remote ? fmt::format("{} logged in via RDP from {}", user, address)
                                   : fmt::format("{} logged in on the console", user));
            e->outcome = Outcome::Success;
            with_protocol = true;
            break;
        case 23: e = Event::make(Category::Session, "session.end", fmt::format("{} logged off", user)); break;
        case 24:
            e = Event::make(Category::Session, "session.disconnect", fmt::format("{} disconnected{}", user, suffix));
            break;
        case 25:
            e = Event::make(Category::Session, "session.reconnect", fmt::format("{} reconnected{}", user, suffix));
            with_protocol = true;
            break;
        // The dispatch sends every session-manager record here, so any id other than 21, 23, 24
        // and 25 is dropped at this point.
        default: return std::nullopt;
    }
    // Start, disconnect, reconnect and end of one session share this key, e.g. SessionID 3 gives
    // "ts:3" on all four.
    e->session_keys.push_back("ts:" + session);
    e->set_detail("ts_session", session);
    // Only start and reconnect set with_protocol, so only they carry a protocol detail.
    if (with_protocol) e->set_detail("protocol", remote ? "rdp" : "console");
    e->with_user(user);
    if (remote) e->with_src_ip(address);
    return e;
}

std::optional<Event> package_change(const WinEvent& r) {
    // Unnamed data is positional: 0 is the product, 1 the version and 3 the status, while 2 is
    // never read. Any index past the end reads as empty.
    auto value = [&](std::size_t i) { return i < r.unnamed_data.size() ? r.unnamed_data[i] : std::string(); };
    const std::string product = value(0), version = value(1), status = value(3);
    const bool installed = r.event_id == 1033;
    Event e = Event::make(Category::Package, installed ? "package.installed" : "package.removed",
                          fmt::format("{} {} {}", installed ? "Installed" : "Removed", product, version));
    // Only status "0" is success, so a missing status counts as Failure.
    e.outcome = status == "0" ? Outcome::Success : Outcome::Failure;
    e.with_target(product);
    e.set_detail("version", version);
    e.set_detail("status", status);
    return e;
}

}  // namespace

std::string_view sshd_line_of(const WinEvent& record) {
    std::string_view payload;
    // A named payload wins even when empty; only a record without one falls back to the last
    // unnamed value.
    if (const auto it = record.named_data.find("payload"); it != record.named_data.end()) payload = it->second;
    else if (!record.unnamed_data.empty()) payload = record.unnamed_data.back();
    const std::size_t colon = payload.find(": ");
    if (colon == std::string_view::npos) return payload;
    const std::string_view tag = payload.substr(0, colon);
    // The tag is stripped only when the text before the first ": " starts with "sshd" and has no
    // space, e.g. "sshd-session: Failed password" gives "Failed password", while "sshd auth: x" is
    // returned whole.
    if (tag.size() >= 4 && tag.starts_with("sshd") && tag.find(' ') == std::string_view::npos)
        return payload.substr(colon + 2);
    return payload;
}

std::vector<Event> map_event_record(const WinEvent& record, std::uint32_t agent_process_id) {
    const std::string& provider = record.provider;
    const std::uint32_t id = record.event_id;
    // Returns before the time and win_event_id stamping below, so sshd events keep whatever the
    // sshd mapping set.
    if (provider == "OpenSSH") return map_sshd_message(record.time_created, record.process_id, sshd_line_of(record));

    std::optional<Event> e;
    // Provider names are compared exactly and case-sensitively; an unknown provider or an unlisted
    // id leaves e empty, giving an empty vector.
    if (provider == "MsiInstaller" && (id == 1033 || id == 1034)) e = package_change(record);
    else if (provider == "Service Control Manager" && id == 7045) e = service_installed(record);
    else if (provider == "Microsoft-Windows-Eventlog" && (id == 104 || id == 1102)) e = log_cleared(record);
    else if (provider == "Microsoft-Windows-Security-Auditing") e = map_security_event(record, id, agent_process_id);
    else if (provider == "Microsoft-Windows-TerminalServices-LocalSessionManager") e = session_change(record);
    if (!e) return {};

    // Replaces the creation-time timestamp the builders got from Event::make.
    e->ts = record.time_created;
    e->set_detail("win_event_id", id);
    std::vector<Event> out;
    out.push_back(std::move(*e));
    return out;
}

}  // namespace tw
