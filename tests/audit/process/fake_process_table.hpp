// A process table held in memory for tests of its users (the process
// poller): processes are added and removed while the user reads it, from
// another thread too.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_table.hpp"

namespace tw {

struct FakeProcess {
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;  // 0: no parent
    std::string comm = "proc";
    std::uint64_t start = 100;
    std::vector<std::string> args;
    std::optional<std::string> exe;
    std::optional<std::string> cwd;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> session;  // absent: cannot be read
    std::uint64_t flags = 0x400100;        // the kernel's flags, written to a /proc tree only
};

class FakeProcessTable final : public platform::ProcessTable {
public:
    void add(const FakeProcess& p) {
        std::lock_guard lock(mutex_);
        processes_[p.pid] = p;
    }
    void remove(std::uint32_t pid) {
        std::lock_guard lock(mutex_);
        processes_.erase(pid);
    }

    const std::vector<platform::ProcessStat>& list() override {
        std::lock_guard lock(mutex_);
        listed_.clear();
        for (const auto& [pid, p] : processes_)
            listed_.push_back({pid, p.ppid == 0 ? std::nullopt : std::optional(p.ppid), p.comm, p.start});
        return listed_;
    }
    platform::ProcessDetails details(std::uint32_t pid) const override {
        std::lock_guard lock(mutex_);
        auto it = processes_.find(pid);
        if (it == processes_.end()) return {};
        const FakeProcess& p = it->second;
        platform::ProcessDetails d{p.exe, p.args, p.cwd, std::nullopt};
        if (p.uid) d.owner = std::to_string(*p.uid);
        return d;
    }
    std::optional<std::uint32_t> session_id(std::uint32_t pid) const override {
        std::lock_guard lock(mutex_);
        auto it = processes_.find(pid);
        if (it == processes_.end()) return std::nullopt;
        return it->second.session;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, FakeProcess> processes_;
    std::vector<platform::ProcessStat> listed_;
};

}  // namespace tw
