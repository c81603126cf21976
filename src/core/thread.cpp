#include "core/thread.hpp"

#include <pthread.h>

#include "util/error.hpp"

namespace tw {

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        if (thread_.joinable()) thread_.detach();
        name_ = std::move(other.name_);
        thread_ = std::move(other.thread_);
        finished_ = std::move(other.finished_);
    }
    return *this;
}

NamedThread::~NamedThread() {
    if (thread_.joinable()) thread_.detach();
}

NamedThread NamedThread::spawn(std::string name, std::function<void()> body) {
    NamedThread t;
    t.name_ = name;
    t.finished_ = std::make_shared<std::atomic<bool>>(false);
    auto finished = t.finished_;
    try {
        t.thread_ = std::thread([name, finished, body = std::move(body)]() mutable {
            std::string short_name = name.substr(0, 15);
            pthread_setname_np(pthread_self(), short_name.c_str());
            try {
                body();
            } catch (...) {
                // An abnormal end is treated like a normal one.
            }
            body = nullptr;  // release what the body owned before signalling
            finished->store(true);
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

bool NamedThread::wait_finished(std::chrono::steady_clock::time_point deadline,
                                std::chrono::milliseconds poll) const {
    while (!is_finished()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
    }
    return true;
}

}  // namespace tw
