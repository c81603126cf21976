#include "platform/host_counters.hpp"

namespace tw::platform {

namespace {

// Not read yet on this system: every counter is unavailable.
class UnavailableHostCounters final : public HostCounters {
public:
    std::optional<SystemCpuTimes> cpu_times() const override { return std::nullopt; }
    std::optional<MemoryStatus> memory_status() const override { return std::nullopt; }
    std::vector<Volume> volumes() const override { return {}; }
    std::optional<VolumeSpace> volume_space(const std::string&) const override { return std::nullopt; }
    std::vector<std::string> network_interfaces() const override { return {}; }
    std::optional<InterfaceCounters> interface_counters(const std::string&) const override { return std::nullopt; }
    std::vector<ProcessCounters> processes(bool) const override { return {}; }
    std::optional<std::string> process_exe(std::uint32_t) const override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<HostCounters> system_host_counters() { return std::make_shared<UnavailableHostCounters>(); }

}  // namespace tw::platform
