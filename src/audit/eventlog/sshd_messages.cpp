#include "audit/eventlog/sshd_messages.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <cstdlib>
#include <string>

#include "core/process_exit.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// The patterns as written with Unicode \S, \s, \d and \w; RE2's own
// classes are ASCII only, so `unicode_classes` spells them out.
//
// The lock-out line takes the user lazily and the address from the last
// " from <ip> port <n>" of the line: sshd writes the client's user name
// as sent, so a name holding " from 203.0.113.9" must not become the
// source address.
constexpr std::array<const char*, 6> kPatterns{{
    R"(^Accepted (?P<method>\S+) for (?P<user>\S+) from (?P<ip>\S+) port (?P<port>\d+)(?: ssh2)?(?:: (?P<ktype>\S+) (?P<fp>\S+))?)",
    R"(^Failed (?P<method>\S+) for (?P<invalid>invalid user )?(?P<user>\S*) from (?P<ip>\S+) port (?P<port>\d+))",
    R"(^Invalid user (?P<user>.*?) from (?P<ip>\S+?)(?: port (?P<port>\d+))?$)",
    R"(^(?:error: )?maximum authentication attempts exceeded for (?:invalid user )?(?P<user>.*?) from (?P<ip>\S+) port (?P<port>\d+)(?: ssh2)?(?: \[preauth\])?$)",
    R"(^Disconnected from user (?P<user>\S+) (?P<ip>\S+) port (?P<port>\d+))",
    R"(^pam_unix\((?P<svc>[\w-]+):session\): session (?P<state>opened|closed) for user (?P<user>[^\s(]+)(?:\(uid=\d+\))?(?: by (?P<by>[^\s(]*)(?:\(uid=\d+\))?)?)",
}};

enum PatternIndex { kAccepted, kFailed, kInvalidUser, kTooMany, kDisconnected, kPamSession };

// Unicode White_Space, Nd digits and word characters, inside a class.
constexpr std::string_view kSpaceSet = R"(\t-\r\x{85}\p{Z})";
constexpr std::string_view kDigitSet = R"(\p{Nd})";
constexpr std::string_view kWordSet = R"(\p{L}\p{M}\p{Nd}\p{Pc})";

std::string unicode_classes(std::string_view pattern) {
    std::string out;
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            const char k = pattern[++i];
            std::string_view set;
            if (k == 's' || k == 'S') set = kSpaceSet;
            else if (k == 'd') set = kDigitSet;
            else if (k == 'w') set = kWordSet;
            if (set.empty()) {
                out += c;
                out += k;
            } else if (in_class) {
                out += set;  // only positive classes appear inside brackets
            } else {
                out += k == 'S' ? "[^" : "[";
                out += set;
                out += ']';
            }
            continue;
        }
        if (c == '[') in_class = true;
        if (c == ']') in_class = false;
        out += c;
    }
    return out;
}

[[noreturn]] void static_regex_failed(const std::string& detail) {
    abort_with_message("internal error: static regex: " + detail);
}

// The groups of one successful match, by name.
class LineMatch {
public:
    LineMatch(const re2::RE2& re, std::string_view text) : re_(re), groups_(re.NumberOfCapturingGroups() + 1) {
        matched_ = re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), re2::RE2::ANCHOR_START,
                            groups_.data(), static_cast<int>(groups_.size()));
    }
    bool matched() const { return matched_; }
    // Whether the pattern has the group and it took part in the match.
    bool took_part(const std::string& name) const { return group(name).data() != nullptr; }
    // The group's text; empty when it did not take part.
    std::string_view text(const std::string& name) const {
        const re2::StringPiece g = group(name);
        return std::string_view(g.data() ? g.data() : "", g.size());
    }

private:
    re2::StringPiece group(const std::string& name) const {
        const auto& names = re_.NamedCapturingGroups();
        const auto it = names.find(name);
        return it == names.end() ? re2::StringPiece() : groups_[static_cast<std::size_t>(it->second)];
    }

    const re2::RE2& re_;
    std::vector<re2::StringPiece> groups_;
    bool matched_ = false;
};

Event with_account(Event e, const LineMatch& m) {
    e.with_user(m.text("user"));
    e.with_src_ip(m.text("ip"));
    return e;
}

// A failed SSH attempt of the line's user from its address.
Event ssh_failure(std::string_view action, std::string message, const LineMatch& m) {
    Event e = with_account(Event::make(Category::Auth, action, std::move(message)), m);
    e.outcome = Outcome::Failure;
    e.set_detail("protocol", "ssh");
    return e;
}

std::optional<Event> event_of(std::size_t pattern, const LineMatch& m) {
    const std::string_view user = m.text("user"), ip = m.text("ip");
    switch (pattern) {
        case kAccepted: {
            const std::string_view method = m.text("method");
            Event e = with_account(
                Event::make(Category::Session, "session.start",
                            fmt::format("{} logged in via SSH from {} ({})", user, ip, method)),
                m);
            e.outcome = Outcome::Success;
            e.set_detail("protocol", "ssh");
            e.set_detail("auth_method", method);
            e.set_detail("src_port", parse_unsigned_decimal(m.text("port")).value_or(0));
            if (m.took_part("ktype") && m.took_part("fp")) {
                e.set_detail("key_type", m.text("ktype"));
                e.set_detail("key_fingerprint", m.text("fp"));
            }
            return e;
        }
        case kFailed: {
            if (m.took_part("invalid")) return std::nullopt;
            const std::string_view method = m.text("method");
            Event e = ssh_failure("auth.failure", fmt::format("Failed SSH {} for {} from {}", method, user, ip), m);
            e.set_detail("auth_method", method);
            return e;
        }
        case kInvalidUser: {
            Event e = ssh_failure("auth.failure",
                                  fmt::format("SSH login attempt for nonexistent user '{}' from {}", user, ip), m);
            e.set_detail("reason", "invalid user");
            return e;
        }
        case kTooMany: {
            Event e = ssh_failure("auth.lockout",
                                  fmt::format("Too many SSH authentication attempts for {} from {}", user, ip), m);
            e.severity = Severity::Low;
            return e;
        }
        case kDisconnected:
            return with_account(
                Event::make(Category::Session, "session.end", fmt::format("{} disconnected (SSH)", user)), m);
        case kPamSession: {
            if (m.text("svc") != "sshd" || m.text("state") != "closed") return std::nullopt;
            return Event::make(Category::Session, "session.end", fmt::format("SSH session closed for {}", user))
                .with_user(user);
        }
        default: return std::nullopt;
    }
}

}  // namespace

const std::vector<const re2::RE2*>& sshd_line_patterns() {
    // The list and its patterns live as long as the process (threads may
    // still match lines while it exits); the list is never destroyed, so
    // the patterns stay reachable and no leak checker reports them.
    static const auto* const patterns = [] {
        auto* compiled = new std::vector<const re2::RE2*>();
        re2::RE2::Options options;
        options.set_log_errors(false);
        for (const char* p : kPatterns) {
            auto* re = new re2::RE2(unicode_classes(p), options);
            if (!re->ok()) static_regex_failed(re->error());
            compiled->push_back(re);
        }
        return compiled;
    }();
    return *patterns;
}

std::vector<Event> map_sshd_message(UtcTime ts, std::optional<std::uint32_t> process_id, std::string_view text) {
    text = trim_unicode_whitespace(text);
    const auto& patterns = sshd_line_patterns();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const LineMatch m(*patterns[i], text);
        if (!m.matched()) continue;
        std::optional<Event> e = event_of(i, m);
        if (!e) return {};
        e->ts = ts;
        if (process_id) e->session_keys.push_back(fmt::format("pid:{}", *process_id));
        std::vector<Event> out;
        out.push_back(std::move(*e));
        return out;
    }
    return {};
}

}  // namespace tw
