// A small pool of named worker threads whose results come back in the
// order the jobs were submitted, with at most `window` jobs submitted and
// not yet taken, and (when jobs name a cost, such as the bytes their
// results will hold) at most `budget` of cost, so the memory their results
// hold stays bounded. A single job dearer than the budget still runs.
//
// One thread (the owner) submits and takes; the workers only run jobs. A
// job's exception is rethrown by the `take` that returns its result. The
// destructor drops the jobs no worker has started and joins the workers
// (waiting for the jobs they run), so jobs may refer to what the owner
// keeps alive for as long as the pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/thread.hpp"

namespace tw {

template <class Result>
class OrderedWorkers {
public:
    OrderedWorkers(std::string name, std::size_t threads, std::size_t window,
                   std::size_t budget = std::numeric_limits<std::size_t>::max())
        : window_(window < 1 ? 1 : window), budget_(budget) {
        if (threads < 1) threads = 1;
        workers_.reserve(threads);
        try {
            for (std::size_t i = 0; i < threads; ++i) workers_.push_back(NamedThread::spawn(name, [this] { work(); }));
        } catch (...) {
            stop();
            throw;
        }
    }

    OrderedWorkers(const OrderedWorkers&) = delete;
    OrderedWorkers& operator=(const OrderedWorkers&) = delete;
    ~OrderedWorkers() { stop(); }

    // Whether the window is full: take a result before submitting more.
    bool full() const { return results_.size() >= window_ || (!results_.empty() && cost_ >= budget_); }
    bool empty() const { return results_.empty(); }

    void submit(std::function<Result()> job, std::size_t cost = 0) {
        std::packaged_task<Result()> task(std::move(job));
        results_.push_back(task.get_future());
        costs_.push_back(cost);
        cost_ += cost;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    // The result of the oldest job not yet taken, once it has run.
    Result take() {
        std::future<Result> next = std::move(results_.front());
        results_.pop_front();
        cost_ -= costs_.front();
        costs_.pop_front();
        return next.get();
    }

private:
    void work() {
        for (;;) {
            std::packaged_task<Result()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
                if (stopping_) return;
                task = std::move(pending_.front());
                pending_.pop_front();
            }
            task();
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            pending_.clear();
        }
        wake_.notify_all();
        for (NamedThread& w : workers_)
            if (w.joinable()) w.join();
        results_.clear();
        costs_.clear();
        cost_ = 0;
    }

    const std::size_t window_;
    const std::size_t budget_;
    std::vector<NamedThread> workers_;
    std::deque<std::future<Result>> results_;  // the owner's alone, like the costs
    std::deque<std::size_t> costs_;
    std::size_t cost_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<Result()>> pending_;
    bool stopping_ = false;
};

}  // namespace tw
