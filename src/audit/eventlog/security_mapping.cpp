#include "audit/eventlog/security_mapping.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

#include "util/local_address.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// Upper bound handed to the unsigned parsers before each parsed value is cast to std::uint32_t.
constexpr auto kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Why a logon failed, by its status code (lower-case).
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kFailureReasons{{
    {"0xc000006a", "wrong password"},
    {"0xc0000064", "no such user"},
    {"0xc0000234", "account locked out"},
    {"0xc0000072", "account disabled"},
    {"0xc000006f", "outside allowed hours"},
    {"0xc0000070", "workstation restriction"},
    {"0xc0000071", "password expired"},
    {"0xc0000193", "account expired"},
    {"0xc0000224", "password must change"},
    {"0xc000015b", "logon type not granted"},
}};

// SubStatus is preferred; when it is empty or "0x0", Status is used instead. Codes are lower-cased
// before the exact table match, e.g. SubStatus "0xC0000064" gives "no such user". An unlisted
// "0xC000ABCD" gives "status 0xc000abcd", and both fields empty give "unknown".
std::string failure_reason(const WinEvent& r) {
    const std::string& sub_status = r.data("SubStatus");
    const std::string code = ascii_lower(sub_status.empty() || sub_status == "0x0" ? r.data("Status") : sub_status);
    if (code.empty()) return "unknown";
    for (const auto& [known, reason] : kFailureReasons)
        if (code == known) return std::string(reason);
    return "status " + code;
}

// LogonType as plain decimal; anything else counts as 0.
std::uint32_t logon_type(const WinEvent& r) {
    // A type of 0 matches none of logon's branches, so an unparsable type gives no success event,
    // and failed_logon labels it "network".
    return static_cast<std::uint32_t>(parse_unsigned_decimal(r.data("LogonType"), kMaxU32).value_or(0));
}

// Trimmed and case-insensitive, so " User32 " matches; only the console and RDP logon types depend
// on it.
bool by_user32(const WinEvent& r) { return ascii_iequals(trim_unicode_whitespace(r.data("LogonProcessName")), "user32"); }

// The part after the last '\' or '/'.
std::string_view base_name(std::string_view path) {
    // Both separators count, e.g. "C:\Windows\cmd.exe" gives "cmd.exe"; a path ending in a
    // separator gives an empty name.
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Used by every builder except failed_logon and logoff; logoff keeps Event::make's default
// outcome.
Event success_event(Category category, std::string_view action, std::string message) {
    Event e = Event::make(category, action, std::move(message));
    e.outcome = Outcome::Success;
    return e;
}

std::optional<Event> logon(const WinEvent& r, const std::string& target_actor) {
    // System accounts are dropped before any other field is read.
    if (is_system_account(r.data("TargetDomainName"), r.data("TargetUserName"))) return std::nullopt;
    const std::uint32_t type = logon_type(r);
    std::vector<std::string> keys;
    // TargetLogonId's key comes first. The linked id's key is skipped when it equals the first, so
    // two ids of "0x3E7A1" give the single key "logon:0x3e7a1". An absent, "-" or "0x0" id adds
    // nothing.
    for (const char* field : {"TargetLogonId", "TargetLinkedLogonId"})
        if (auto key = logon_key(r.data(field)); key && (keys.empty() || keys.back() != *key))
            keys.push_back(std::move(*key));

    const std::string& address = r.data("IpAddress");
    const bool remote = is_remote_address(address);
    std::optional<Event> e;
    std::string_view protocol;
    // Checked in order: types 2/11 and 10/12 need the user32 logon process, types 3/8 need a
    // remote address, and type 7 needs neither. Any other combination is dropped, so an RDP-type
    // logon through another process does not fall through to the network branch.
    if ((type == 2 || type == 11) && by_user32(r)) {
        e = success_event(Category::Session, "session.start", fmt::format("{} logged in on the console", target_actor));
        protocol = "console";
    } else if ((type == 10 || type == 12) && by_user32(r)) {
        // The message names the address even when it is not remote, but src_ip below is set only
        // for a remote one.
        e = success_event(Category::Session, "session.start",
                          fmt::format("{} logged in via RDP from {}", target_actor, address));
        protocol = "rdp";
    } else if ((type == 3 || type == 8) && remote) {
        e = success_event(Category::Auth, "auth.success",
                          fmt::format("{} authenticated over the network from {} ({})", target_actor, address,
                                      r.data("AuthenticationPackageName")));
        protocol = "network";
    } else if (type == 7) {
        e = success_event(Category::Auth, "auth.unlock", fmt::format("{} unlocked the workstation", target_actor));
        protocol = "console";
    } else {
        return std::nullopt;
    }
    e->session_keys = std::move(keys);
    e->with_user(target_actor);
    e->set_detail("protocol", protocol);
    e->set_detail("logon_type", type);
    e->set_detail("auth_method", r.data("AuthenticationPackageName"));
    if (remote) {
        e->with_src_ip(address);
        // The port is recorded only on remote logons, and only when IpPort parses as decimal.
        if (const auto port = parse_unsigned_decimal(r.data("IpPort"))) e->set_detail("src_port", *port);
    }
    if (const std::string& ws = r.data("WorkstationName"); !ws.empty() && ws != "-") e->set_detail("workstation", ws);
    // A substring match on the ElevatedToken text; when there is no match the detail is left out,
    // never set to false.
    if (r.data("ElevatedToken").find("1842") != std::string::npos) e->set_detail("elevated_token", true);
    return e;
}

// Always gives an event, with no system-account filter, unlike logon. Any type outside 2, 11, 10
// and 12, including an unparsed one read as 0, is labelled network. E.g. type 10 for DOM\admin
// from remote address A with SubStatus 0xC0000064 reads "Failed rdp logon for DOM\admin from A (no
// such user)".
Event failed_logon(const WinEvent& r, const std::string& target_actor) {
    const std::uint32_t type = logon_type(r);
    const std::string_view protocol = (type == 2 || type == 11) ? "console" : (type == 10 || type == 12) ? "rdp" : "network";
    const std::string& address = r.data("IpAddress");
    const bool remote = is_remote_address(address);
    const std::string reason = failure_reason(r);
    Event e = Event::make(Category::Auth, "auth.failure",
                          fmt::format("Failed {} logon for {}{} ({})", protocol, target_actor,
                                      remote ? " from " + address : std::string(), reason));
    e.outcome = Outcome::Failure;
    e.with_user(target_actor);
    if (remote) e.with_src_ip(address);
    e.set_detail("protocol", protocol);
    e.set_detail("logon_type", type);
    e.set_detail("reason", reason);
    // Set unconditionally, so an empty or "-" workstation is kept here, unlike in logon.
    e.set_detail("workstation", r.data("WorkstationName"));
    return e;
}

std::optional<Event> logoff(const WinEvent& r, const std::string& target_actor) {
    auto key = logon_key(r.data("TargetLogonId"));
    // Without a usable TargetLogonId there is no event. The event carries only that key: no user,
    // and the default outcome.
    if (!key) return std::nullopt;
    Event e = Event::make(Category::Session, "session.end", fmt::format("{} logged off", target_actor));
    e.session_keys.push_back(std::move(*key));
    return e;
}

std::optional<Event> process_start(const WinEvent& r, const std::string& subject_actor,
                                   const std::optional<std::string>& subject_key, std::uint32_t own_pid) {
    const std::optional<std::uint32_t> ppid = parse_event_u32(r.data("ProcessId"));
    // Creations whose creator is the agent itself are dropped. An unparsable creator id is kept,
    // with ppid empty and no "pid:" session key.
    if (ppid && *ppid == own_pid) return std::nullopt;
    // An unparsable new process id becomes 0, and still yields the link key "pid:0".
    const std::uint32_t pid = parse_event_u32(r.data("NewProcessId")).value_or(0);
    const std::string& exe = r.data("NewProcessName");
    const std::string& command_line = r.data("CommandLine");

    ProcessInfo p;
    p.pid = pid;
    p.ppid = ppid;
    p.name = std::string(base_name(exe));
    p.exe = exe;
    if (!command_line.empty()) p.command_line = command_line;
    if (const std::string_view parent = base_name(r.data("ParentProcessName")); !parent.empty())
        p.parent_name = std::string(parent);
    p.run_as = subject_actor;

    // The message is the command line when one is present, else the executable path.
    Event e = success_event(Category::Process, "process.start", command_line.empty() ? exe : command_line);
    e.process = std::move(p);
    apply_subject_actor(e, r, subject_actor, subject_key);
    // Session keys come in order: the subject key from apply_subject_actor, then the target logon
    // key, then "pid:{ppid}". The new process's own pid goes into link_keys instead.
    if (auto key = logon_key(r.data("TargetLogonId"))) e.session_keys.push_back(std::move(*key));
    if (ppid) e.session_keys.push_back(fmt::format("pid:{}", *ppid));
    e.link_keys.push_back(fmt::format("pid:{}", pid));
    return e;
}

// "CN=Alice Smith,OU=Staff,..." -> "Alice Smith"; MemberSid when there is
// no member name.
std::string group_member(const WinEvent& r) {
    const std::string& name = r.data("MemberName");
    if (name.empty() || name == "-") return r.data("MemberSid");
    // Only the text before the first comma is kept, with every leading "CN=" removed, so
    // "bob,OU=x" gives "bob" and a name without a comma stays whole.
    std::string_view member = std::string_view(name).substr(0, name.find(','));
    while (member.starts_with("CN=")) member.remove_prefix(3);
    return std::string(member);
}

std::string_view account_verb(std::uint32_t event_id) {
    switch (event_id) {
        case 4720: return "created";
        case 4722: return "enabled";
        case 4723: return "password changed";
        case 4724: return "password reset";
        case 4725: return "disabled";
        case 4726: return "deleted";
        // Any id not listed, which from the dispatch below is only 4740, falls to the lockout
        // wording; account_action must list the same ids.
        default: return "locked out";
    }
}

std::string_view account_action(std::uint32_t event_id) {
    switch (event_id) {
        case 4720: return "account.user_created";
        case 4722: return "account.user_enabled";
        case 4723: return "account.password_changed";
        case 4724: return "account.password_reset";
        case 4725: return "account.user_disabled";
        case 4726: return "account.user_deleted";
        default: return "account.locked_out";
    }
}

}  // namespace

std::string domain_user(std::string_view domain, std::string_view user) {
    if (domain.empty() || domain == "-") return std::string(user);
    // E.g. domain "CORP" and user "admin" give "CORP\admin"; an empty user still gives "CORP\".
    return fmt::format("{}\\{}", domain, user);
}

bool is_system_account(std::string_view domain, std::string_view user) {
    // Compared in lower case, which folds exactly the same ASCII letters.
    const std::string u = ascii_lower(user), d = ascii_lower(domain);
    // The user is checked before the domain, so a name ending in '$' counts as system whatever its
    // domain.
    if (u.empty() || u == "-" || u.ends_with('$')) return true;
    if (u == "system" || u == "local service" || u == "network service" || u == "anonymous logon") return true;
    if (u.starts_with("dwm-") || u.starts_with("umfd-")) return true;
    return d == "nt authority" || d == "nt service" || d == "window manager" || d == "font driver host";
}

std::optional<std::uint32_t> parse_event_u32(std::string_view text) {
    text = trim_unicode_whitespace(text);
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    if (hex) text.remove_prefix(2);
    // Decimal and hex share one upper bound, e.g. " 0x1F4 " and "500" both give 500.
    const auto value = hex ? parse_unsigned_hex(text, kMaxU32) : parse_unsigned_decimal(text, kMaxU32);
    return value ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value)) : std::nullopt;
}

std::optional<std::string> logon_key(std::string_view logon_id) {
    // Lower-casing makes "0x3E7A1" and "0x3e7a1" the same key, so logon, logoff and process events
    // for one logon carry identical keys.
    const std::string id = ascii_lower(trim_unicode_whitespace(logon_id));
    if (id.empty() || id == "-" || id == "0x0") return std::nullopt;
    return "logon:" + id;
}

void apply_subject_actor(Event& event, const WinEvent& record, const std::string& subject_actor,
                         const std::optional<std::string>& subject_logon_key) {
    // The user is left unchanged for a system or empty subject, but the subject's logon key is
    // still appended.
    if (!is_system_account(record.data("SubjectDomainName"), record.data("SubjectUserName")) && !subject_actor.empty())
        event.user = subject_actor;
    if (subject_logon_key) event.session_keys.push_back(*subject_logon_key);
}

std::optional<Event> map_security_event(const WinEvent& r, std::uint32_t event_id, std::uint32_t own_pid) {
    // Computed for every record, including ids that end in the default branch.
    const std::string subject_actor = domain_user(r.data("SubjectDomainName"), r.data("SubjectUserName"));
    const std::optional<std::string> subject_key = logon_key(r.data("SubjectLogonId"));
    const std::string target_actor = domain_user(r.data("TargetDomainName"), r.data("TargetUserName"));

    switch (event_id) {
        case 4624: return logon(r, target_actor);
        case 4625: return failed_logon(r, target_actor);
        case 4634:
        case 4647: return logoff(r, target_actor);
        case 4688: return process_start(r, subject_actor, subject_key, own_pid);
        case 4698: {
            const std::string& task = r.data("TaskName");
            Event e = success_event(Category::Service, "persistence.scheduled_task",
                                    fmt::format("Scheduled task created: {} by {}", task, subject_actor));
            e.with_target(task);
            apply_subject_actor(e, r, subject_actor, subject_key);
            return e;
        }
        case 4720:
        case 4722:
        case 4723:
        case 4724:
        case 4725:
        case 4726:
        case 4740: {
            Event e = success_event(Category::Account, account_action(event_id),
                                    fmt::format("User account {} {} by {}", target_actor, account_verb(event_id),
                                                subject_actor));
            e.with_target(target_actor);
            apply_subject_actor(e, r, subject_actor, subject_key);
            // The lockout case replaces the generic message, putting TargetDomainName in the
            // caller position, and lowers severity to Low.
            if (event_id == 4740) {
                e.message = fmt::format("User account {} locked out (caller: {})", target_actor,
                                        r.data("TargetDomainName"));
                e.severity = Severity::Low;
            }
            return e;
        }
        case 4728:
        case 4732:
        case 4756: {
            // For these ids the group name sits in TargetUserName, so the event's target is the
            // member rather than target_actor.
            const std::string& group = r.data("TargetUserName");
            const std::string member = group_member(r);
            Event e = success_event(Category::Account, "account.group_member_added",
                                    fmt::format("{} added to group {} by {}", member, group, subject_actor));
            e.with_target(member);
            e.set_detail("group", group);
            e.set_detail("member", member);
            apply_subject_actor(e, r, subject_actor, subject_key);
            return e;
        }
        default: return std::nullopt;
    }
}

}  // namespace tw
