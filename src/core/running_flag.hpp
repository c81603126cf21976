// The shared "agent is running" flag: true while the agent runs; a stop
// request clears it and every long-running loop polls it.
#pragma once

#include <atomic>
#include <memory>

namespace tw {

class RunningFlag {
public:
    RunningFlag() : state_(std::make_shared<std::atomic<bool>>(true)) {}
    explicit RunningFlag(bool initial) : state_(std::make_shared<std::atomic<bool>>(initial)) {}

    // Copies share the same flag.
    bool is_running() const { return state_->load(); }
    void stop() const { state_->store(false); }
    void set(bool running) const { state_->store(running); }

private:
    std::shared_ptr<std::atomic<bool>> state_;
};

}  // namespace tw
