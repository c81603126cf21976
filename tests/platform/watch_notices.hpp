// The notices a real file watcher delivers, collected as they come, for
// the watcher tests: waits for the change of a path, and can hold the
// watcher's thread inside its callback (as a slow consumer would) so the
// system's own queue fills.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_watcher.hpp"

namespace tw::test {

class Collected {
public:
    using Kind = platform::WatchNotice::Kind;

    platform::WatchCallback callback() {
        return [this](platform::WatchNotice n) {
            std::unique_lock lock(mutex_);
            notices_.push_back(std::move(n));
            arrived_.notify_all();
            released_.wait(lock, [this] { return !holding_; });
        };
    }

    // Waits (generously: the machine may be busy) for a change of `path`.
    bool wait_for_change(const std::string& path) {
        using namespace std::chrono_literals;
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 20s, [&] { return seen_locked(path); });
    }

    // Waits for the change of `path` or for a notice of lost changes.
    bool wait_for_change_or_overflow(const std::string& path) {
        using namespace std::chrono_literals;
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 60s, [&] { return seen_locked(path) || overflowed_locked(); });
    }

    bool seen(const std::string& path) {
        std::lock_guard lock(mutex_);
        return seen_locked(path);
    }

    bool overflowed() {
        std::lock_guard lock(mutex_);
        return overflowed_locked();
    }

    // Every path reported changed, in the order of the notices.
    std::vector<std::string> changed_paths() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& n : notices_)
            if (n.kind == Kind::Changed) out.insert(out.end(), n.paths.begin(), n.paths.end());
        return out;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        notices_.clear();
    }

    // While held, the watcher's thread stays in the callback after
    // delivering its next notice.
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        released_.notify_all();
    }

private:
    bool overflowed_locked() const {
        return std::any_of(notices_.begin(), notices_.end(),
                           [](const platform::WatchNotice& n) { return n.kind == Kind::Overflow; });
    }

    bool seen_locked(const std::string& path) const {
        return std::any_of(notices_.begin(), notices_.end(), [&](const platform::WatchNotice& n) {
            return n.kind == Kind::Changed && std::find(n.paths.begin(), n.paths.end(), path) != n.paths.end();
        });
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable released_;
    std::vector<platform::WatchNotice> notices_;
    bool holding_ = false;
};

}  // namespace tw::test
