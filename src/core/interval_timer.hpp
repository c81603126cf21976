// A periodic timer on the monotonic clock for loops that look at their
// timers once per iteration (the pipeline's heartbeat and retention pass).
//
//     IntervalTimer retention(clock.monotonic(), hours(1), hours(1));
//     ... each iteration:
//     if (retention.fire_if_due(clock.monotonic())) run_pass();
//
// The last firing starts `lookback` before the creation instant, so a
// lookback of at least one period fires in the first iteration. The
// monotonic clock counts from the host's start and cannot reach back
// further: right after boot the timer starts at the creation instant and
// the first firing comes one period later.
#pragma once

#include <chrono>

#include "util/clock.hpp"

namespace tw {

class IntervalTimer {
public:
    IntervalTimer(MonoTime now, std::chrono::nanoseconds period, std::chrono::nanoseconds lookback)
        : period_(period),
          last_(now.time_since_epoch() >= lookback ? now - std::chrono::duration_cast<MonoTime::duration>(lookback)
                                                   : now) {}

    // True when at least one period has passed since the last firing; the
    // period then starts again at `now`. A clock reading before the last
    // firing never fires.
    bool fire_if_due(MonoTime now) {
        if (now < last_ || now - last_ < period_) return false;
        last_ = now;
        return true;
    }

    MonoTime last_fired() const { return last_; }
    // When it fires next (at the latest instant the clock can show).
    MonoTime next_due() const {
        return last_ > MonoTime::max() - period_ ? MonoTime::max()
                                                 : last_ + std::chrono::duration_cast<MonoTime::duration>(period_);
    }

private:
    std::chrono::nanoseconds period_;
    MonoTime last_;
};

}  // namespace tw
