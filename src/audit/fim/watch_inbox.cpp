/*
 * Hands file watcher notifications from the watcher's thread to the monitor's thread, with all
 * state under one mutex. `deliver` queues each changed path once while it waits, raises the
 * overflow flag, keeps up to 64 errors, or marks the inbox closed, and then signals the condition
 * variable. `wait` sleeps until one of those happens or `wake` is called, and hands out paths
 * first, in arrival order. `try_take`, `take_overflow` and `take_watch_errors` read the same
 * state.
 */
#include "audit/fim/watch_inbox.hpp"

namespace tw {

namespace {
// Errors beyond these wait for the monitor without being kept.
constexpr std::size_t kMaxWaitingErrors = 64;
}  // namespace

void WatchInbox::deliver(platform::WatchNotice notice) {
    using Kind = platform::WatchNotice::Kind;
    {
        std::lock_guard lock(mutex_);
        switch (notice.kind) {
            case Kind::Changed:
                // A path that is already waiting is dropped here, so a path changed three times
                // before it is taken is queued once. `insert` copies the path into the set before
                // it is moved into the queue.
                for (std::string& p : notice.paths)
                    if (waiting_.insert(p).second) paths_.push_back(std::move(p));
                break;
            case Kind::Overflow:
                overflow_ = true;
                break;
            case Kind::Error:
                if (errors_.size() < kMaxWaitingErrors)
                    errors_.emplace_back(notice.paths.empty() ? std::string() : notice.paths.front(), notice.error);
                break;
            case Kind::Stopped:
                closed_ = true;
                break;
        }
    }
    // The signal is sent after the lock is released, so the woken waiter does not block at once on
    // the mutex.
    arrived_.notify_one();
}

WatchInbox::Status WatchInbox::wait(std::string& path, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, timeout,
                      [this] { return !paths_.empty() || closed_ || woken_ || overflow_ || !errors_.empty(); });
    // The wake flag is cleared whatever ended the wait, so one `wake` ends one wait.
    woken_ = false;
    if (!paths_.empty()) {
        path = std::move(paths_.front());
        paths_.pop_front();
        waiting_.erase(path);
        return Status::Path;
    }
    // Paths are checked before the closed state, so Closed comes only once the queue is empty.
    // Overflow and errors stay pending for their own take calls.
    return closed_ ? Status::Closed : Status::Timeout;
}

// A zero timeout checks the predicate once without sleeping; it also clears a pending wake.
bool WatchInbox::try_take(std::string& path) { return wait(path, std::chrono::milliseconds(0)) == Status::Path; }

bool WatchInbox::take_overflow() {
    std::lock_guard lock(mutex_);
    return std::exchange(overflow_, false);
}

void WatchInbox::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    arrived_.notify_one();
}

std::vector<std::pair<std::string, std::string>> WatchInbox::take_watch_errors() {
    std::lock_guard lock(mutex_);
    return std::exchange(errors_, {});
}

}  // namespace tw
