/*
 * Infers who caused an account, file or package event that arrived with a target but no user or
 * session. attribute_event first searches recent processes, from 900 s before to 5 s after the
 * event, for one whose command line or working directory points at the target. Next it looks for a
 * package manager or configuration tool that ran shortly before. Failing both, it falls back to
 * the interactive sessions open at that time. The result, with a confidence and a reason, is
 * stored as the event's attribution detail, and only a process match also copies its session and
 * user onto the event.
 */
#include "security/attribution.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "security/tokens.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

using namespace std::chrono_literals;

// The look-ahead lets a process stamped up to 5 s after the event still count. sessions_open_at
// uses the same margin for session starts.
constexpr auto kLookBack = 900s;
constexpr auto kLookAhead = 5s;
// A tool process counts only if it is stamped no more than 300 s before the event. Within the
// candidate window this also admits tools stamped up to 5 s after it.
constexpr auto kToolWindow = 300s;

// Lower-cases ASCII letters only, and passes every other byte through unchanged.
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// ASCII-case-insensitive substring search without copying the texts; also
// the cheap test before a token search (a token is found only where the
// text holds it as a substring).
class FoldedSearch {
public:
    explicit FoldedSearch(std::string_view needle)
        : needle_(needle),
          searcher_(needle_.begin(), needle_.end(), Hash{}, Equal{}) {}

    // An empty needle matches any text, so the check that follows decides alone.
    bool in(std::string_view text) const {
        if (needle_.empty()) return true;
        return std::search(text.begin(), text.end(), searcher_) != text.end();
    }

private:
    // The hash folds case as well, because the searcher needs characters that compare equal to
    // hash equally.
    struct Hash {
        std::size_t operator()(char c) const { return fold(static_cast<unsigned char>(c)); }
    };
    struct Equal {
        bool operator()(char a, char b) const {
            return fold(static_cast<unsigned char>(a)) == fold(static_cast<unsigned char>(b));
        }
    };
    // Declared before searcher_ so that it is constructed first, because the searcher is built
    // from iterators into this string.
    std::string needle_;
    std::boyer_moore_horspool_searcher<std::string::const_iterator, Hash, Equal> searcher_;
};

struct Evidence {
    const RecentProcess* process = nullptr;
    std::string confidence;
    std::string reason;
};

template <std::size_t N>
bool name_in(const std::array<std::string_view, N>& names, std::string_view name) {
    // The process name is lower-cased before the exact comparison, so a table entry matches only
    // if it is written in lower case.
    const std::string lower = ascii_lower(name);
    return std::find(names.begin(), names.end(), lower) != names.end();
}

std::optional<Evidence> process_evidence(const std::vector<const RecentProcess*>& candidates,
                                         std::string_view target, UtcTime at) {
    // A target containing a slash or backslash is split at the last one. For example,
    // /etc/ssh/sshd_config gives dir /etc/ssh and base sshd_config, while a bare name is its own
    // base with an empty dir.
    const auto slash = target.find_last_of("/\\");
    const bool is_path = slash != std::string_view::npos;
    const std::string_view dir = is_path ? target.substr(0, slash) : std::string_view();
    const std::string_view base = is_path ? target.substr(slash + 1) : target;
    const FoldedSearch target_search(target);
    const FoldedSearch base_search(base);

    // Returns the first candidate that passes the test, so the candidates' order decides which of
    // several matching processes is reported.
    const auto first = [&](auto&& test) -> const RecentProcess* {
        for (const RecentProcess* p : candidates)
            if (test(*p)) return p;
        return nullptr;
    };
    const auto has_base_token = [&](const RecentProcess& p) {
        return base_search.in(p.command_line) && contains_token(p.command_line, base);
    };

    // High: the command line names the target.
    const RecentProcess* found = first([&](const RecentProcess& p) {
        // For a path target, finding it as a case-insensitive substring is enough. A bare name
        // must also pass contains_token on the command line.
        if (!target_search.in(p.command_line)) return false;
        return is_path || contains_token(p.command_line, target);
    });
    if (found) return Evidence{found, "high", fmt::format("`{}` referenced {}", found->name, target)};
    // The second high-confidence rule: the process's working directory equals the target's
    // directory, ignoring case, and its command line holds the base name as a token.
    found = first([&](const RecentProcess& p) { return p.cwd && ascii_iequals(*p.cwd, dir) && has_base_token(p); });
    if (found) return Evidence{found, "high", fmt::format("`{}` referenced {} from {}", found->name, base, dir)};

    // Medium: the command line names a file of that name.
    if (base.size() > 3) {
        // Only base names longer than three characters reach this rule, so for a base such as "ls"
        // it is skipped.
        found = first(has_base_token);
        if (found) return Evidence{found, "medium", fmt::format("`{}` referenced a file named {}", found->name, base)};
    }

    // Medium: a package manager or configuration tool ran shortly before.
    const auto recent_tool = [&](const auto& names) {
        return first([&](const RecentProcess& p) { return at - p.ts <= kToolWindow && name_in(names, p.name); });
    };
    // Package managers are checked before configuration tools, so when both ran, the package
    // manager is the one reported.
    if ((found = recent_tool(PACKAGE_MANAGER_NAMES)))
        return Evidence{found, "medium", fmt::format("package manager `{}` was running", found->name)};
    if ((found = recent_tool(CONFIG_MANAGEMENT_NAMES)))
        return Evidence{found, "medium", fmt::format("configuration management `{}` was running", found->name)};
    return std::nullopt;
}

}  // namespace

// Only account, file and package events that have a target and neither a session nor a user are
// selected.
bool needs_attribution(const Event& e) {
    const bool kind = e.category == Category::Account || e.category == Category::File ||
                      e.category == Category::Package;
    return kind && !e.session_id && !e.user && e.target;
}

std::vector<const RecentProcess*> recent_processes_in_window(const RecentProcessBuffer& recent, UtcTime at) {
    std::vector<const RecentProcess*> out;
    // Walks the buffer from its end, so the result comes out in reverse buffer order, and both
    // window edges are inclusive.
    const UtcTime from = at - kLookBack, to = at + kLookAhead;
    for (auto it = recent.items().rbegin(); it != recent.items().rend(); ++it)
        if (it->ts >= from && it->ts <= to) out.push_back(&*it);
    return out;
}

std::vector<const LoginSession*> sessions_open_at(const SessionTable& sessions, UtcTime at) {
    std::vector<const LoginSession*> out;
    for (const auto& [id, s] : sessions.session_map) {
        // A session counts if it started no later than 5 s after the event and either has not
        // ended or ended at or after the event. An ended session with no end time is skipped.
        if (s.start_ts > at + kLookAhead) continue;
        if (s.is_ended() && !(s.end_ts && *s.end_ts >= at)) continue;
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

void attribute_event(Event& event, const RecentProcessBuffer& recent, const SessionTable& sessions) {
    // An event that passes needs_attribution always carries a target. Any other event is searched
    // with empty text.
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
        // With exactly one open session, that session is named at low confidence, but only in the
        // attribution detail. event.user and event.session_id are left unchanged.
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
    // Runs on every path, so each event passed in ends up with an attribution detail, including
    // those whose confidence is "none".
    event.set_detail_json("attribution", std::move(attribution));
}

}  // namespace tw
