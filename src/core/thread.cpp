/*
 * Implements NamedThread. spawn starts a std::thread that names itself, runs the body, swallows
 * any exception and drops the body, then sets the shared End flag and wakes its waiters.
 * is_finished and wait_finished read that flag, so they work whether the thread was joined, was
 * detached or is still running.
 */
#include "core/thread.hpp"

#include "platform/thread_name.hpp"
#include "util/error.hpp"

namespace tw {

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread calls std::terminate, so the old thread is
        // detached first.
        if (thread_.joinable()) thread_.detach();
        name_ = std::move(other.name_);
        thread_ = std::move(other.thread_);
        end_ = std::move(other.end_);
    }
    return *this;
}

NamedThread::~NamedThread() {
    if (thread_.joinable()) thread_.detach();
}

NamedThread NamedThread::spawn(std::string name, std::function<void()> body) {
    NamedThread t;
    t.name_ = name;
    t.end_ = std::make_shared<End>();
    // The lambda keeps its own pointer to End, so the flag outlives a detached or moved
    // NamedThread.
    auto end = t.end_;
    try {
        t.thread_ = std::thread([name, end, body = std::move(body)]() mutable {
            platform::set_current_thread_name(name);
            try {
                body();
            } catch (...) {
                // An abnormal end is treated like a normal one.
            }
            body = nullptr;  // release what the body owned before signalling
            {
                std::lock_guard lock(end->mutex);
                end->finished = true;
            }
            end->done.notify_all();
        });
    } catch (const std::exception& e) {
        throw Error("spawning thread " + name + ": " + e.what());
    }
    return t;
}

void NamedThread::join() {
    if (thread_.joinable()) thread_.join();
}

void NamedThread::detach() {
    if (thread_.joinable()) thread_.detach();
}

bool NamedThread::is_finished() const {
    // A default-constructed or moved-from thread has no End and never reports finished.
    if (!end_) return false;
    std::lock_guard lock(end_->mutex);
    return end_->finished;
}

bool NamedThread::wait_finished(std::chrono::steady_clock::time_point deadline) const {
    if (!end_) return false;
    std::unique_lock lock(end_->mutex);
    return end_->done.wait_until(lock, deadline, [this] { return end_->finished; });
}

}  // namespace tw
