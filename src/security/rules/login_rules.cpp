// Login rules: brute force, password spraying, a success after repeated
// failures, direct logins to administrator accounts, logins from a new
// address and logins outside business hours.
#include <fmt/format.h>

#include <algorithm>

#include "security/rules/alert_event.hpp"
#include "security/rules/known_sources.hpp"
#include "security/rules/rule_engine.hpp"
#include "util/clock.hpp"
#include "util/local_address.hpp"
#include "util/text.hpp"
#include "util/wildcard.hpp"

namespace tw {
namespace {

// The account part of a user name ("CORP\Alice" -> "alice").
std::string account_part(std::string_view user) {
    // Only the text after the last backslash is kept. For example, "A\B\Root" becomes "root", and
    // a name without a backslash is only lower-cased.
    const std::size_t slash = user.rfind('\\');
    if (slash != std::string_view::npos) user.remove_prefix(slash + 1);
    return ascii_lower(user);
}

// How far back a source's failures are remembered: five windows.
Nanos history_span(Nanos window) { return saturating_mul(window, 5); }

}  // namespace

// This walks every remembered failure instead of using the indexes, because the indexes compare
// user texts exactly while this comparison goes through `account_part`.
std::size_t count_same_user_failures(const SourceFailures& failures, UtcTime at, Nanos window,
                                     std::string_view user) {
    // `saturating_add` with a negated span keeps a very early `at` or a very large window from
    // overflowing the time value.
    const UtcTime oldest = saturating_add(at, -history_span(window));
    const std::string wanted = account_part(user);
    std::size_t n = 0;
    failures.for_each([&](const FailureRecord& r) {
        if (r.ts <= at && r.ts >= oldest && account_part(r.user) == wanted) ++n;
    });
    return n;
}

// The failure and success rules need a remote source address, which `check_failure` and
// `check_success_after_failures` dereference. A `session.start` from no address or a local one
// still gets the privileged-login check; a remote one gets it inside `check_remote_session_start`.
void RuleEngine::check_login(const Event& e, sql::Db& conn, Alerts& alerts) {
    if (e.src_ip && is_remote_address(*e.src_ip)) {
        if (e.action == "auth.failure") {
            check_failure(e, alerts);
        } else if (e.action == "auth.success") {
            check_success_after_failures(e, alerts);
        } else if (e.action == "session.start") {
            check_success_after_failures(e, alerts);
            check_remote_session_start(e, conn, alerts);
        }
    } else if (e.action == "session.start") {
        check_privileged_login(e, alerts);
    }
}

// The failure is stored before counting, so it counts toward its own alert. History is trimmed to
// five windows, while both counts use only the last window.
void RuleEngine::check_failure(const Event& e, Alerts& alerts) {
    const std::string& src = *e.src_ip;
    const Nanos window = rules_.bruteforce_window();
    SourceFailures& history = failure_history_[src];
    history.push({e.ts, e.user.value_or("")});
    const UtcTime history_start = saturating_add(e.ts, -history_span(window));
    history.trim_front_before(history_start);

    // Failures at most one window before this one (later ones count too).
    const UtcTime window_start = saturating_add(e.ts, -window);
    const std::size_t failures = history.count_since(window_start);
    const std::size_t distinct = history.distinct_users_since(window_start);

    // The configured seconds are used only in the titles; the counting uses the `Nanos` window.
    const std::uint64_t w = rules_.bruteforce_window_seconds;
    Event* alert = nullptr;
    // The assignment sits inside the condition, so a spray alert refused by its cooldown falls
    // through to the brute-force test. For example, with a 60 s window, a spray limit of 5 and a
    // threshold of 10, 12 failures over 6 users give a spray alert, or a brute-force alert
    // reporting 12 if the spray alert is cooling down.
    if (distinct >= rules_.spray_distinct_users &&
        (alert = raise(alerts, e, "password_spray", src, Severity::Medium,
                       fmt::format("Password spraying from {}: {} different accounts tried in {}s", src, distinct,
                                   w)))) {
        alert->set_detail("accounts_tried", history.users_since(window_start, kSprayAccountsListed));
    } else if (failures >= rules_.bruteforce_threshold &&
               (alert = raise(alerts, e, "bruteforce", src, Severity::Medium,
                              fmt::format("Brute force from {}: {} failed logins in {}s", src, failures, w)))) {
        alert->set_detail("failures", static_cast<std::uint64_t>(failures));
    }

    // Pruning only starts above the limit. It drops sources whose most recently pushed failure is
    // older than this event's history start. The current source was just pushed at `e.ts`, so it
    // is always kept.
    if (failure_history_.size() > kFailureSourcesPruneAbove) {
        std::erase_if(failure_history_, [&](const auto& kv) {
            return kv.second.empty() || kv.second.back_ts() < history_start;
        });
    }
}

// The failure history is left as it is after a success, so later logins from the same address
// within five windows can alert again once the cooldown keyed on the address allows it.
void RuleEngine::check_success_after_failures(const Event& e, Alerts& alerts) {
    const std::string& src = *e.src_ip;
    auto it = failure_history_.find(src);
    if (it == failure_history_.end() || it->second.empty()) return;
    const Nanos window = rules_.bruteforce_window();
    const UtcTime oldest = saturating_add(e.ts, -history_span(window));
    // Example: four failures from the address within the five-window span give a count of 4, which
    // passes the threshold of 3; a later failure beyond `e.ts` is not counted.
    const auto count = static_cast<std::uint64_t>(it->second.count_between(oldest, e.ts));
    if (count < kSuccessAfterFailures) return;
    const std::string user = e.user.value_or("");
    Event* alert = raise(alerts, e, "success_after_failures", src, Severity::Critical,
                         fmt::format("Login SUCCEEDED for {} from {} after {} failed attempts from that address",
                                     user, src, count));
    if (!alert) return;
    alert->set_detail("failed_attempts", count);
    // The same-user figure can be lower than the total, for example 4 attempts with only 1 for
    // this account.
    alert->set_detail("failed_attempts_same_user",
                      static_cast<std::uint64_t>(count_same_user_failures(it->second, e.ts, window, user)));
}

void RuleEngine::check_remote_session_start(const Event& e, sql::Db& conn, Alerts& alerts) {
    check_privileged_login(e, alerts);
    const std::string& src = *e.src_ip;
    const std::string user = e.user.value_or("");
    // Recorded whatever the switches say, so the history is complete when
    // the new-address rule is switched on later.
    const KnownSourceOutcome known = record_known_source(conn, user, src, e.ts);
    // The visit is appended only after `record_known_source` returned, so a thrown database error
    // leaves no visit for a row that was not written.
    known_source_visits_.push_back({user, src, e.ts});
    const bool trusted = is_trusted_source(src);

    // `other_sources >= 1` keeps a user's very first address from alerting. The key "user|address"
    // lets each pair cool down separately.
    if (rules_.new_source_login && !trusted && known.is_new && known.other_sources >= 1) {
        const std::uint64_t n = known.other_sources;
        if (Event* alert =
                raise(alerts, e, "new_source", fmt::format("{}|{}", user, src), Severity::Medium,
                      fmt::format("{} logged in from a new address {} (previously seen from {} other address{})",
                                  user, src, n, n == 1 ? "" : "es")))
            alert->set_detail("known_sources", n);
    }
    // The off-hours rule only runs for remote session starts, only from untrusted sources, and
    // only when the business hours parsed into a window.
    if (business_window_ && !trusted) check_off_hours(e, alerts);
}

void RuleEngine::check_off_hours(const Event& e, Alerts& alerts) {
    // The local offset is taken at the event's own time rather than the current time, so the
    // result follows the offset that applied at that moment.
    const auto local = local_time_of_day(e.ts, clock_->local_offset(e.ts));
    if (business_window_->contains(local)) return;
    const std::string user = e.user.value_or("");
    // The UTC date in the key makes each day a separate cooldown key for the same user.
    raise(alerts, e, "off_hours", fmt::format("{}|{}", user, utc_date_compact(e.ts)), Severity::Low,
          fmt::format("{} logged in at {} local time, outside business hours ({})", user, format_hh_mm(local),
                      rules_.business_hours));
}

void RuleEngine::check_privileged_login(const Event& e, Alerts& alerts) {
    if (!rules_.privileged_account_login) return;
    const auto protocol = detail_text(e, "protocol");
    // Only sessions whose "protocol" detail is exactly "ssh" or "rdp" qualify; a missing detail
    // ends the check.
    if (!protocol || (*protocol != "ssh" && *protocol != "rdp")) return;
    const std::string user = e.user.value_or("");
    const std::string account = account_part(user);
    // The comparison goes through `account_part`, so "CORP\Administrator" and "ROOT" both qualify.
    if (account != "administrator" && account != "root") return;
    const std::string src = e.src_ip.value_or("");
    // With no source address the key ends in "|", and the title omits the " from" part.
    raise(alerts, e, "privileged_login", fmt::format("{}|{}", user, src), Severity::Medium,
          fmt::format("Direct {} login as {}{} — use named accounts + sudo/UAC so actions are attributable",
                      *protocol, user, e.src_ip ? " from " + src : std::string()));
}

bool RuleEngine::is_trusted_source(std::string_view src_ip) const {
    // Every configured pattern is a wildcard over the whole address string; an empty list trusts
    // nothing.
    return std::any_of(rules_.trusted_sources.begin(), rules_.trusted_sources.end(),
                       [&](const std::string& p) { return wildcard_match(p, src_ip); });
}

}  // namespace tw
