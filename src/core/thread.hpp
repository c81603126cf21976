// A named thread that records when its body has finished.
//
// The body never lets an exception escape: a body that throws ends the
// thread as finished, without any report. A thread can be joined, or left
// behind with detach(); bodies that may be left behind must own what they
// use (copies or shared pointers). A wait for the end is woken by the end
// itself, so a shutdown never waits longer than the thread runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tw {

class NamedThread {
public:
    NamedThread() = default;
    NamedThread(NamedThread&&) noexcept = default;
    NamedThread& operator=(NamedThread&& other) noexcept;
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;
    // A thread still attached at destruction is detached (never joined:
    // a stuck body must not hang its owner).
    ~NamedThread();

    // Starts `body` on a new thread named `name` (at most 15 bytes are
    // shown by the system). Throws tw::Error when the thread cannot start.
    static NamedThread spawn(std::string name, std::function<void()> body);

    const std::string& name() const { return name_; }
    bool joinable() const { return thread_.joinable(); }
    bool is_finished() const;
    void join();
    void detach();

    // Waits until the body has finished or `deadline` passes; true when it
    // finished.
    bool wait_finished(std::chrono::steady_clock::time_point deadline) const;

private:
    struct End {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };

    std::string name_;
    std::thread thread_;
    std::shared_ptr<End> end_;
};

}  // namespace tw
