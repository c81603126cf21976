// A named thread that records when its body has finished.
//
// The body never lets an exception escape: a body that throws ends the
// thread as finished, without any report. A thread can be joined, or left
// behind with detach(); bodies that may be left behind must own what they
// use (copies or shared pointers).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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
    bool is_finished() const { return finished_ && finished_->load(); }
    void join();
    void detach();

    // Polls is_finished() every `poll` until it is true or `deadline` passes;
    // true when the thread finished.
    bool wait_finished(std::chrono::steady_clock::time_point deadline,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(50)) const;

private:
    std::string name_;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> finished_;
};

}  // namespace tw
