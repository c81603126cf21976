// The file-integrity monitor run on a thread of its own over the
// fixture's tree: with a fake watcher the test drives, or with the
// system's own watcher, whose thread the test can hold.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audit/fim/file_integrity_monitor.hpp"
#include "audit/fim/fim_fixture.hpp"
#include "log_capture.hpp"
#include "platform/file_watcher.hpp"
#include "storage/store_lock.hpp"

namespace tw {

// What the monitor registered with its watcher, and a way to deliver
// notices as the watcher's thread would.
struct FakeWatcherState {
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> registered;
    std::map<std::string, std::string> refuse;  // directory -> error text
    platform::WatchCallback callback;
    int created = 0;

    void fire(platform::WatchNotice notice) {
        platform::WatchCallback cb;
        {
            std::lock_guard lock(mutex);
            cb = callback;
        }
        cb(std::move(notice));
    }
    void changed(std::string path) { fire({platform::WatchNotice::Kind::Changed, {std::move(path)}, {}}); }
};

class FakeWatcher : public platform::FileWatcher {
public:
    explicit FakeWatcher(std::shared_ptr<FakeWatcherState> s) : state_(std::move(s)) {}
    std::optional<std::string> watch(const std::string& dir, bool recursive) override {
        std::lock_guard lock(state_->mutex);
        state_->registered.emplace_back(dir, recursive);
        if (auto it = state_->refuse.find(dir); it != state_->refuse.end()) return it->second;
        return std::nullopt;
    }

private:
    std::shared_ptr<FakeWatcherState> state_;
};

class MonitorTest : public FimFixture {
protected:
    MonitorTest() {
        settings_.paths = {root_};
        settings_.debounce_ms = 0;  // 100 ms
    }

    ~MonitorTest() override { stop(); }

    FimMonitorOptions options() {
        FimMonitorOptions o;
        if (!system_watcher_) o.make_watcher = [w = watcher_](platform::WatchCallback cb) {
            std::lock_guard lock(w->mutex);
            ++w->created;
            w->callback = std::move(cb);
            return std::make_unique<FakeWatcher>(w);
        };
        if (system_watcher_) {
            // The system's watcher, whose thread the test can hold inside
            // the callback as a slow consumer would.
            o.make_watcher = [gate = gate_](platform::WatchCallback cb) {
                return platform::make_system_file_watcher([gate, cb](platform::WatchNotice n) {
                    gate->pass();
                    cb(std::move(n));
                });
            };
        }
        o.rescan_interval = rescan_;
        o.first_restart_delay = std::chrono::milliseconds(200);
        o.pipeline = pipeline_;
        o.agent_files = agent_files_;
        o.store_lock = store_lock_;
        return o;
    }

    // Runs the monitor on its own thread over a connection of its own.
    void start() {
        EventStore store = open_monitor_store_(dir_.path() / "db" / "brennock.db");
        store.conn.set_busy_timeout(monitor_busy_timeout_);
        running_.set(true);
        thread_ = std::thread([this, store = std::make_shared<EventStore>(std::move(store)), o = options()]() mutable {
            run_file_integrity_monitor(channel_.sender, settings_, std::move(*store), running_, true, std::move(o));
            finished_ = true;
        });
    }

    void stop() {
        running_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // Waits for the next file change the monitor sends, as it was sent.
    std::optional<FileChange> next_change(std::chrono::seconds timeout = std::chrono::seconds(20)) {
        PipelineMessage m;
        if (channel_.receiver.recv_timeout(m, timeout) != RecvStatus::Value) return std::nullopt;
        return std::get<FileChange>(std::move(m));
    }

    // Waits for the next change and commits it, as the pipeline would;
    // returns its event.
    std::optional<Event> next_event(std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::optional<FileChange> change = next_change(timeout);
        if (!change) return std::nullopt;
        return commit(std::move(*change));
    }

    // The targets of the next `n` events, each expected to be `action`.
    std::vector<std::string> next_targets(int n, const std::string& action) {
        std::vector<std::string> targets;
        for (int i = 0; i < n; ++i) {
            auto e = next_event();
            if (!e) break;
            EXPECT_EQ(e->action, action);
            targets.push_back(e->target.value_or(""));
        }
        return targets;
    }

    bool wait_finished() {
        for (int i = 0; i < 2000 && !finished_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return finished_;
    }

    bool wait_for_log(const LogCapture& log, std::string_view text) {
        for (int i = 0; i < 2000 && log.count(text) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return log.count(text) > 0;
    }

    // Holds the system watcher's thread while closed.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
        int waiting = 0;

        void pass() {
            std::unique_lock lock(mutex);
            ++waiting;
            changed.notify_all();
            changed.wait(lock, [this] { return !closed; });
            --waiting;
        }
        void close() {
            std::lock_guard lock(mutex);
            closed = true;
        }
        bool wait_held() {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(20), [this] { return waiting > 0; });
        }
        void open() {
            {
                std::lock_guard lock(mutex);
                closed = false;
            }
            changed.notify_all();
        }
    };

    std::shared_ptr<FakeWatcherState> watcher_ = std::make_shared<FakeWatcherState>();
    bool system_watcher_ = false;  // the system's own watcher instead of the fake
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::shared_ptr<PipelineHealth> pipeline_ = std::make_shared<PipelineHealth>();
    std::optional<Nanos> rescan_;
    AgentFiles agent_files_;
    std::chrono::milliseconds monitor_busy_timeout_{10000};
    std::function<EventStore(const std::filesystem::path&)> open_monitor_store_ = open_event_store;
    std::optional<StoreLock> store_lock_;  // handed to the monitor
    RunningFlag running_{false};
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

}  // namespace tw
