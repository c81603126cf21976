#include "audit/eventlog/poller.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "audit/eventlog/event_xml.hpp"
#include "audit/eventlog/record_mapping.hpp"
#include "audit/eventlog/wevtutil.hpp"
#include "core/clock.hpp"
#include "storage/agent_state.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

// Longest single wait on the running flag, so that an interval too large
// for the clock still waits (in pieces) instead of overflowing.
constexpr Nanos kLongestWait = std::chrono::hours(1);

std::chrono::seconds backoff(WevtutilError::Kind kind) {
    switch (kind) {
        case WevtutilError::Kind::ChannelNotFound: return kChannelMissingBackoff;
        case WevtutilError::Kind::AccessDenied: return kAccessDeniedBackoff;
        case WevtutilError::Kind::Other: break;
    }
    return kOtherFailureBackoff;
}

// Reports the first failure after a readable period and sets the retry time.
void channel_failed(ChannelSubscription& s, const WevtutilError& failure, const Clock& clock) {
    if (!s.unavailable_warned) {
        if (failure.kind() == WevtutilError::Kind::ChannelNotFound && s.channel.starts_with("OpenSSH"))
            log::debug(failure.what(), {{"channel", s.channel}});
        else
            log::warn(fmt::format("event log channel unavailable: {}", failure.what()), {{"channel", s.channel}});
        s.unavailable_warned = true;
    }
    s.retry_at = saturating_add(clock.monotonic(), std::chrono::duration_cast<Nanos>(backoff(failure.kind())));
}

// Record numbers only grow, until the log is cleared or replaced: the new
// log numbers its records from 1 again, and a query above the old position
// would skip them (the "log cleared" record first) for as long as the new
// numbers stay below it. A channel with nothing new is therefore asked for
// its newest record, at most once a minute. True when the position was
// dropped for that.
bool restart_if_renumbered(ChannelSubscription& s, const Clock& clock) {
    const MonoTime now = clock.monotonic();
    if (s.last_record_id == 0) return false;
    if (s.numbering_seen_at && now >= *s.numbering_seen_at && now - *s.numbering_seen_at < kNumberingCheckInterval)
        return false;
    std::uint64_t newest = 0;
    try {
        newest = newest_record_id(s.channel);
    } catch (const WevtutilError&) {
        return false;  // the next query reports the failure
    }
    s.numbering_seen_at = now;
    if (newest >= s.last_record_id) return false;
    log::warn("event log channel was cleared or replaced; reading it again from its first record",
              {{"channel", s.channel}, {"position", s.last_record_id}, {"newest_record_id", newest}});
    s.last_record_id = 0;
    return true;
}

}  // namespace

std::string channel_query(const ChannelSubscription& s) {
    if (s.filter.empty()) return fmt::format("*[System[EventRecordID > {}]]", s.last_record_id);
    return fmt::format("*[System[{} and EventRecordID > {}]]", s.filter, s.last_record_id);
}

bool poll_channel(ChannelSubscription& s, std::uint32_t agent_process_id, const EventSender& events,
                  const Clock& clock) {
    for (std::size_t query = 1; query <= kQueriesPerPoll; ++query) {
        std::string output;
        try {
            output = run_wevtutil({"qe", s.channel, "/q:" + channel_query(s), "/f:xml",
                                   fmt::format("/c:{}", kRecordsPerQuery), "/e:Events"});
        } catch (const WevtutilError& failure) {
            channel_failed(s, failure, clock);
            return true;
        }
        if (s.unavailable_warned) {
            log::info("event log channel is readable again", {{"channel", s.channel}});
            s.unavailable_warned = false;
        }

        const EventXmlRead read = read_event_xml(output);
        // Nothing after the position: either nothing new, or a log that
        // starts below it.
        if (query == 1 && read.events.empty() && !read.error && restart_if_renumbered(s, clock)) continue;
        if (!read.events.empty()) s.numbering_seen_at = clock.monotonic();
        std::uint64_t newest = s.last_record_id;
        for (const WinEvent& record : read.events) {
            newest = std::max(newest, record.record_id);
            for (Event& e : map_event_record(record, agent_process_id))
                if (!send_event(events, std::move(e))) return false;
        }
        // A record that cannot be read comes back unchanged with every
        // query; stepping past it keeps the channel moving.
        if (read.error && read.faulty_record_id > newest) {
            log::warn("skipping an unreadable event log record",
                      {{"channel", s.channel}, {"record_id", read.faulty_record_id}, {"error", *read.error}});
            newest = read.faulty_record_id;
        }
        const bool advanced = newest > s.last_record_id;
        if (advanced) {
            s.last_record_id = newest;
            events.send(SetState{winlog_state_key(s.channel), std::to_string(newest)});
        }
        // A short page is the end of the backlog; a full page that did not
        // move the position would only bring the same records again.
        if (read.events.size() < kRecordsPerQuery || !advanced) return true;
    }
    return true;
}

namespace {

// The wait after a pass: the interval, or, while every channel waits out a
// failure, as many whole intervals as pass before the first of them is due
// (the passes in between would find nothing to do, and the channel is
// asked at the pass that would have asked it).
Nanos wait_after_pass(const std::vector<ChannelSubscription>& subscriptions, Nanos interval, const Clock& clock) {
    if (subscriptions.empty() || interval <= Nanos::zero()) return interval;
    std::optional<MonoTime> first_due;
    for (const ChannelSubscription& s : subscriptions) {
        if (!s.retry_at) return interval;
        if (!first_due || *s.retry_at < *first_due) first_due = s.retry_at;
    }
    const MonoTime now = clock.monotonic();
    if (*first_due <= now) return interval;
    const Nanos until_due = *first_due - now;
    const auto passes = until_due / interval + (until_due % interval != Nanos::zero() ? 1 : 0);
    if (passes <= 1) return interval;
    return passes > Nanos::max() / interval ? Nanos::max() : interval * passes;
}

}  // namespace

void run_eventlog_poller(std::vector<ChannelSubscription> subscriptions, Nanos interval, const RunningFlag& running,
                         std::uint32_t agent_process_id, const EventSender& events, const Clock& clock) {
    while (running.is_running()) {
        for (ChannelSubscription& s : subscriptions)
            if (!s.retry_at || clock.monotonic() >= *s.retry_at)
                if (!poll_channel(s, agent_process_id, events, clock)) return;
        const Nanos wait = wait_after_pass(subscriptions, interval, clock);
        for (Nanos left = wait; left > Nanos::zero(); left -= std::min(left, kLongestWait))
            if (!running.wait_for(std::min(left, kLongestWait))) return;
    }
}

NamedThread spawn_eventlog_poller(EventSender events, std::vector<ChannelSubscription> subscriptions,
                                  Nanos interval, RunningFlag running, std::uint32_t agent_process_id) {
    return NamedThread::spawn("audit-eventlog", [events = std::move(events), subscriptions = std::move(subscriptions),
                                                 interval, running = std::move(running), agent_process_id]() mutable {
        run_eventlog_poller(std::move(subscriptions), interval, running, agent_process_id, events, *system_clock());
        events.release();
    });
}

}  // namespace tw
