// What the file watcher's thread hands to the monitor thread: changed
// paths (unbounded, each path waiting at most once, since the monitor
// collapses repeated changes of a path anyway), the fact that
// notifications were lost, and directories that could not be watched.
// Closed when the watcher stops for good.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/file_watcher.hpp"

namespace tw {

class WatchInbox {
public:
    enum class Status { Path, Timeout, Closed };

    // The watcher's callback.
    void deliver(platform::WatchNotice notice);

    // Waits up to `timeout` for a changed path. Lost notifications, a
    // directory that could not be watched and `wake` end the wait too
    // (Timeout, with nothing taken). Closed once the watcher has stopped and
    // every path is taken.
    Status wait(std::string& path, std::chrono::milliseconds timeout);
    // A waiting path without blocking.
    bool try_take(std::string& path);
    // True once after notifications were lost.
    bool take_overflow();
    // Directories that could not be watched, with the reason.
    std::vector<std::pair<std::string, std::string>> take_watch_errors();
    // Ends the current (or next) wait at once, without a path.
    void wake();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::string> paths_;
    std::unordered_set<std::string> waiting_;
    bool overflow_ = false;
    std::vector<std::pair<std::string, std::string>> errors_;
    bool closed_ = false;
    bool woken_ = false;
};

}  // namespace tw
