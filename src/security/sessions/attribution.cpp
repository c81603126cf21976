/*
 * Decides which login session probably made an account, file or package change that arrived with
 * no session or user. attribute_event gathers the recent processes from 900 s before to 5 s after
 * the event, newest first. process_evidence ranks them by how directly their command line names
 * the target, then by whether a package manager or configuration tool ran within 300 s of the
 * event. With no such process it falls back to the sessions open at the time: one open session
 * gives confidence low, several or none give confidence none. Every outcome is written as one JSON
 * object in the event's detail "attribution".
 */
#include "security/sessions/attribution.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "security/sessions/tokens.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

using namespace std::chrono_literals;

// Bounds around the event time, both inclusive. The look-ahead also lets sessions_open_at count a
// session that started up to 5 s after the event.
constexpr auto kLookBack = 900s;
constexpr auto kLookAhead = 5s;
// Only the package-manager and config-tool tests use this narrower window; the command-line tests
// accept any candidate in the 900 s window.
constexpr auto kToolWindow = 300s;

// Lower-cases only the bytes A to Z and passes every other byte unchanged, so text is folded the
// same way as the needle.
unsigned char fold(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

// ASCII-case-insensitive substring search (Horspool) without copying the
// texts searched; also the cheap test before a token search, since a
// token is only found where the text holds it as a substring.
class FoldedSearch {
public:
    // Horspool shift table. A byte absent from the needle's first m-1 positions shifts by the full
    // length m; otherwise the shift is the distance from its last such occurrence to the end. For
    // needle "abc": skip['a']=2, skip['b']=1, every other byte 3.
    explicit FoldedSearch(std::string_view needle) : needle_(ascii_lower(needle)) {
        skip_.fill(needle_.size());
        for (std::size_t i = 0; i + 1 < needle_.size(); ++i)
            skip_[static_cast<unsigned char>(needle_[i])] = needle_.size() - 1 - i;
    }

    // Compares right to left at each alignment, then shifts by the table entry for the folded text
    // byte under the needle's last position. An empty needle matches any text, and text shorter
    // than the needle never matches.
    bool in(std::string_view text) const {
        const std::size_t m = needle_.size();
        if (m == 0) return true;
        for (std::size_t pos = 0; pos + m <= text.size(); pos += skip_[fold(text[pos + m - 1])]) {
            std::size_t i = m;
            while (i > 0 && fold(text[pos + i - 1]) == static_cast<unsigned char>(needle_[i - 1])) --i;
            if (i == 0) return true;
        }
        return false;
    }

private:
    std::string needle_;
    std::array<std::size_t, 256> skip_{};
};

// The chosen process, with the confidence and the readable reason that attribute_event copies into
// the detail.
struct Evidence {
    const RecentProcess* process = nullptr;
    std::string confidence;
    std::string reason;
};

template <std::size_t N>
bool name_in(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return ascii_iequals(n, name); });
}

// The tests in order of strength; the first candidate (newest first) that
// passes the strongest test that any candidate passes is the evidence.
enum Test { kNamesTarget, kNamesBaseFromDir, kNamesBase, kPackageManager, kConfigTool, kTestCount };

std::optional<Evidence> process_evidence(const std::vector<const RecentProcess*>& candidates,
                                         std::string_view target, UtcTime at) {
    const auto slash = target.find_last_of("/\\");
    const bool is_path = slash != std::string_view::npos;
    const std::string_view dir = is_path ? target.substr(0, slash) : std::string_view();
    const std::string_view base = is_path ? target.substr(slash + 1) : target;
    const FoldedSearch target_search(target);
    const FoldedSearch base_search(base);

    // One pass: the target ends with its base name, so a command line
    // without the base name passes none of the first three tests.
    std::array<const RecentProcess*, kTestCount> first{};
    // Candidates arrive newest first, so each slot keeps its first hit. A kNamesTarget hit ends
    // the loop at once, because no later candidate can beat it.
    for (const RecentProcess* p : candidates) {
        const std::string& command = p->command_line;
        if (base_search.in(command)) {
            // A path target is accepted as a plain substring; a bare name must also pass
            // contains_token.
            if (target_search.in(command) && (is_path || contains_token(command, target))) {
                first[kNamesTarget] = p;
                break;
            }
            // Skips the token search once both base-name slots are filled.
            if ((!first[kNamesBaseFromDir] || !first[kNamesBase]) && contains_token(command, base)) {
                if (!first[kNamesBaseFromDir] && p->cwd && ascii_iequals(*p->cwd, dir)) first[kNamesBaseFromDir] = p;
                // A base name of three characters or fewer never fills this slot on its own,
                // though it can still pass together with a matching directory.
                if (!first[kNamesBase] && base.size() > 3) first[kNamesBase] = p;
            }
        }
        // at - p->ts is negative for a process recorded after the event, so such a process always
        // passes this check.
        if (at - p->ts <= kToolWindow) {
            if (!first[kPackageManager] && name_in(PACKAGE_MANAGER_NAMES, p->name))
                first[kPackageManager] = p;
            else if (!first[kConfigTool] && name_in(CONFIG_MANAGEMENT_NAMES, p->name))
                first[kConfigTool] = p;
        }
    }

    // Checked strongest first, so a high-confidence hit from an older process wins over a package
    // manager that ran more recently.
    if (const auto* p = first[kNamesTarget]) return Evidence{p, "high", fmt::format("`{}` referenced {}", p->name, target)};
    if (const auto* p = first[kNamesBaseFromDir])
        return Evidence{p, "high", fmt::format("`{}` referenced {} from {}", p->name, base, dir)};
    if (const auto* p = first[kNamesBase])
        return Evidence{p, "medium", fmt::format("`{}` referenced a file named {}", p->name, base)};
    if (const auto* p = first[kPackageManager])
        return Evidence{p, "medium", fmt::format("package manager `{}` was running", p->name)};
    if (const auto* p = first[kConfigTool])
        return Evidence{p, "medium", fmt::format("configuration management `{}` was running", p->name)};
    return std::nullopt;
}

}  // namespace

// Requires a target and neither a session nor a user already known, so an event that has a user
// but no session is left alone.
bool needs_attribution(const Event& e) {
    const bool kind = e.category == Category::Account || e.category == Category::File ||
                      e.category == Category::Package;
    return kind && !e.session_id && !e.user && e.target;
}

// Filters the whole of items() rather than searching it, so the cost grows with the buffer size
// (up to 20,000 records).
std::vector<const RecentProcess*> recent_processes_in_window(const RecentProcessBuffer& recent, UtcTime at) {
    std::vector<const RecentProcess*> out;
    const UtcTime from = at - kLookBack, to = at + kLookAhead;
    for (auto it = recent.items().rbegin(); it != recent.items().rend(); ++it)
        if (it->ts >= from && it->ts <= to) out.push_back(&*it);
    return out;
}

// Keeps a session that started no later than 5 s after the event and either has not ended or ended
// at or after the event. An ended session with no end time is left out.
std::vector<const LoginSession*> sessions_open_at(const SessionTable& sessions, UtcTime at) {
    std::vector<const LoginSession*> out;
    for (const auto& [id, s] : sessions.session_map) {
        if (s.start_ts > at + kLookAhead) continue;
        if (is_ended(s) && !(s.end_ts && *s.end_ts >= at)) continue;
        out.push_back(&s);
    }
    return out;
}

std::vector<std::string> format_candidate_sessions(const std::vector<const LoginSession*>& sessions) {
    std::vector<std::string> out;
    out.reserve(sessions.size());
    for (const auto* s : sessions) out.push_back(fmt::format("{} ({})", s->id, s->user));
    return out;
}

// Process evidence takes precedence over sessions. Only that path changes the event, copying the
// process's session and user as they are, empty or not. The session fallback names a candidate in
// the detail but leaves event.session_id and event.user untouched.
void attribute_event(Event& event, const RecentProcessBuffer& recent, const SessionTable& sessions) {
    const std::string target = event.target.value_or("");
    nlohmann::json attribution = nlohmann::json::object();

    const auto candidates = recent_processes_in_window(recent, event.ts);
    if (auto evidence = process_evidence(candidates, target, event.ts)) {
        const RecentProcess& p = *evidence->process;
        attribution["confidence"] = evidence->confidence;
        attribution["reason"] = evidence->reason;
        if (p.session_id) attribution["session_id"] = *p.session_id;
        if (p.user) attribution["user"] = *p.user;
        attribution["pid"] = p.pid;
        attribution["command_line"] = p.command_line;
        event.session_id = p.session_id;
        event.user = p.user;
    } else {
        const auto open = sessions_open_at(sessions, event.ts);
        // Exactly one open session is named at confidence low; several are listed as candidates
        // without choosing one.
        if (open.size() == 1) {
            const LoginSession& s = *open.front();
            attribution["confidence"] = "low";
            attribution["reason"] =
                fmt::format("only interactive session open at the time ({} via {})", s.user, s.protocol);
            attribution["session_id"] = s.id;
            attribution["user"] = s.user;
        } else if (open.size() > 1) {
            attribution["confidence"] = "none";
            attribution["reason"] =
                fmt::format("{} interactive sessions were open; not enough evidence to pick one", open.size());
            attribution["candidate_sessions"] = format_candidate_sessions(open);
        } else {
            attribution["confidence"] = "none";
            attribution["reason"] = "no interactive session was open; likely a service, scheduled job or package hook";
        }
    }
    event.set_detail_json("attribution", std::move(attribution));
}

}  // namespace tw
