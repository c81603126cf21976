/*
 * Starts each audit source once and, when that start throws, notes through the pipeline since when
 * and why it is down, then hands the source to a "retry-{label}" thread. register_collector makes
 * the first attempt and spawns the retry thread. retry_collector waits with wait_until, calls
 * start again, and lengthens the wait with next_retry_wait after each failure. Once the source
 * runs, it clears the note and joins the source's thread. Every note carries the `since` taken
 * before the first attempt.
 */
#include "audit/collector_start.hpp"

#include <string>

#include "storage/agent_state.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

// Whatever send reports is ignored, so a note that cannot be sent never stops a start or a retry.
void send_state(const EventSender& events, std::string key, std::string value) {
    (void)events.send(PipelineMessage(SetState{std::move(key), std::move(value)}));
}

// Waits until the clock reaches `due`; false when the agent stops first.
bool wait_until(const CollectorRetry& retry, MonoTime due) {
    // Sleeps in slices no longer than check_every and rereads the monotonic clock after each one,
    // so a test clock that jumps ahead ends the wait early; with due 5 s away and check_every 1 s,
    // it wakes about five times.
    for (MonoTime now = retry.clock->monotonic(); now < due; now = retry.clock->monotonic())
        if (!retry.running.wait_for(std::min<Nanos>(Nanos(due - now), retry.check_every))) return false;
    // A due time that has already passed skips the loop, and a stop is still reported here.
    return retry.running.is_running();
}

// Since when and why the source does not run, for `doctor`.
void note_not_running(const CollectorRetry& retry, const std::string& label, UtcTime since,
                      const std::exception_ptr& error) {
    send_state(retry.events, source_not_running_key(label), source_not_running_value(since, error_chain(error)));
}

// The body of "retry-{label}": starts the source at each due time until it
// runs, then waits for its thread. Each wait is measured from the failure
// before it.
void retry_collector(const std::string& label, const std::function<NamedThread()>& start, CollectorRetry retry,
                     UtcTime since, MonoTime due) {
    // The first retry runs `first` after the original failure; its failure schedules the next one
    // next_retry_wait(first) later.
    Nanos wait = retry.timings.first;
    for (;;) {
        if (!wait_until(retry, due)) return;
        wait = next_retry_wait(wait, retry.timings);
        NamedThread source;
        try {
            source = start();
        } catch (...) {
            const auto error = std::current_exception();
            // Measured from this failure, not from the previous due time, so a slow start does not
            // shorten the next wait.
            due = retry.clock->monotonic() + wait;
            log::warn("collector still cannot start; trying again later",
                      {{"collector", label}, {"error", error_message(error)}, {"retry_in_seconds", whole_seconds(wait)}});
            note_not_running(retry, label, since, error);
            continue;
        }
        log::info("collector started after an earlier failure", {{"collector", label}});
        send_state(retry.events, source_not_running_key(label), "");
        // Releases this thread's sender before the join, which lasts as long as the source runs.
        retry.events.release();
        // The retry thread lives as long as the source does, so joining the collectors also waits
        // for a source that started late.
        source.join();
        return;
    }
}

}  // namespace

bool register_collector(std::vector<NamedThread>& collectors, std::string_view label,
                        std::function<NamedThread()> start, const CollectorRetry& retry) {
    // Both times are taken before the attempt, so the first retry is due `first` after it began.
    const UtcTime since = retry.clock->now_utc();
    const MonoTime due = retry.clock->monotonic() + retry.timings.first;
    try {
        collectors.push_back(start());
        return true;
    } catch (...) {
        const auto error = std::current_exception();
        log::warn("collector failed to start; continuing without it",
                  {{"collector", label},
                   {"error", error_message(error)},
                   {"retry_in_seconds", whole_seconds(retry.timings.first)}});
        note_not_running(retry, std::string(label), since, error);
    }
    try {
        // The lambda holds its own copies of label, retry and since, and start moved in, because
        // the arguments are gone once this returns.
        collectors.push_back(NamedThread::spawn("retry-" + std::string(label),
                                                [label = std::string(label), start = std::move(start), retry, since,
                                                 due] { retry_collector(label, start, retry, since, due); }));
    } catch (...) {
        log::error("collector cannot be tried again; continuing without it",
                   {{"collector", label}, {"error", error_message(std::current_exception())}});
    }
    // False whether or not the retry thread could be spawned.
    return false;
}

}  // namespace tw
