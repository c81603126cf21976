// Collectors that replay a script, one step per monitoring cycle, for
// tests of the monitoring loop and of the agent around it: the machine's
// CPU usage, the services and the processes of each cycle. The cycle of the
// last step clears the agent's flag, so that cycle still finishes.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "core/running_flag.hpp"
#include "incident/metric_collectors.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace tw {

class ScriptedCollectors : public MetricCollectors {
  public:
    // One cycle's script; `fail` makes the cpu collector throw.
    struct Step {
        float cpu = 10.0f;
        std::vector<ServiceInfo> services;
        std::vector<ProcessSample> processes;
        bool fail = false;
        // Done at the start of the cycle's sampling.
        std::function<void()> act;
    };

    struct Shared {
        std::deque<Step> steps;
        std::vector<std::size_t> counts;  // the process count asked per cycle
        std::vector<MonoTime> cycle_times;
        std::shared_ptr<FakeClock> clock;
        RunningFlag flag;
    };
    explicit ScriptedCollectors(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

    CpuMetrics collect_cpu() override {
        s_->cycle_times.push_back(s_->clock->monotonic());
        current_ = s_->steps.empty() ? Step{} : s_->steps.front();
        if (!s_->steps.empty()) s_->steps.pop_front();
        if (s_->steps.empty()) s_->flag.stop();
        if (current_.act) current_.act();
        if (current_.fail) throw Error("counters unreadable");
        CpuMetrics m;
        m.usage_percent = current_.cpu;
        return m;
    }
    MemoryMetrics collect_memory() override { return {}; }
    DiskMetrics collect_disks() override { return {}; }
    NetworkMetrics collect_network() override { return {}; }
    std::vector<ProcessSample> collect_processes(std::size_t count) override {
        s_->counts.push_back(count);
        return current_.processes;
    }
    std::vector<ServiceInfo> collect_services() override { return current_.services; }

  private:
    std::shared_ptr<Shared> s_;
    Step current_;
};

}  // namespace tw
