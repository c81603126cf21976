// Starting the audit sources ("collectors") that security start-up runs:
// every source the settings ask for runs, or is tried again until it does.
//
// A source whose start fails (its store connection cannot be made, its
// read positions cannot be read, its first look at the host fails, its
// thread cannot start) is logged, and a thread "retry-{label}" takes its
// place among the collectors: it tries the start again after a minute,
// then after twice as long each time up to every fifteen minutes (the
// waits of a stopped file-integrity monitor), until the source runs or the
// agent stops, and then stands for the source until the source's thread
// ends. Meanwhile the store's state value "source.{label}.not_running"
// says since when and why the source does not run, for `doctor`; the
// value goes through the pipeline, so it is written with the events, and
// it is cleared once the source runs.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/folder_wait.hpp"
#include "core/running_flag.hpp"
#include "core/thread.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "util/clock.hpp"
#include "util/duration.hpp"

namespace tw {

// What a failed start is tried again with.
struct CollectorRetry {
    EventSender events;  // where the state value goes
    RunningFlag running;
    std::shared_ptr<const Clock> clock;
    RetryTimings timings;
    // How often a wait looks at the clock (the clock may be a test's).
    Nanos check_every = std::chrono::seconds(1);
};

// Runs `start` (which must own what it uses: it may run again on another
// thread); the started thread joins `collectors`. A failure is logged at
// WARN "collector failed to start; continuing without it" with the fields
// `collector` (the label), `error` and `retry_in_seconds`, and the retry
// thread joins `collectors` instead (see above; a retry thread that cannot
// start either is logged at ERROR). True when the source runs.
bool register_collector(std::vector<NamedThread>& collectors, std::string_view label,
                        std::function<NamedThread()> start, const CollectorRetry& retry);

}  // namespace tw
