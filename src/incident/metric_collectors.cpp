/*
 * Reads the host's CPU, memory, volume, network and per-process counters and turns each reading
 * into one cycle's figures. Each collector keeps a previous reading, first taken in its
 * constructor, and reports the change since then; the rate collectors divide by a span from their
 * own ElapsedSeconds. HostMetricCollectors builds the five collectors over one shared counters
 * object and takes the service list from a supplied function.
 */
#include "incident/metric_collectors.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tw {

namespace {

constexpr double kMinElapsedSeconds = 0.001;

// The busy share of the ticks that passed: 400 total and 100 idle gives 100 - 25 = 75 percent.
float usage_from(const platform::CpuTimes& now, const platform::CpuTimes& before) {
    const std::uint64_t total = counter_delta(now.total, before.total);
    if (total == 0) return 0.0f;  // no time passed: nothing to report, never "fully busy"
    // Capping idle at the total keeps the result from going below zero when the idle counter moves
    // more than the total.
    const std::uint64_t idle = std::min(counter_delta(now.idle, before.idle), total);
    double usage = 100.0 - 100.0 * static_cast<double>(idle) / static_cast<double>(total);
    return static_cast<float>(std::clamp(usage, 0.0, 100.0));
}

// The image name: the kernel keeps at most 15 bytes of it, so a name cut
// there is completed from the executable's file name when that begins
// with it.
std::string image_name(const std::string& short_name, const std::optional<std::string>& exe) {
    constexpr std::size_t kKernelNameLimit = 15;
    // Only a name exactly at the limit can have been cut. "abcdefghijklmno" with executable
    // "/usr/bin/abcdefghijklmnopq" becomes "abcdefghijklmnopq"; an executable whose file name does
    // not start with the short name leaves the short name.
    if (short_name.size() != kKernelNameLimit || !exe) return short_name;
    std::string_view path = *exe;
    auto slash = path.rfind('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return file.starts_with(short_name) ? std::string(file) : short_name;
}

}  // namespace

double ElapsedSeconds::take(MonoTime now) {
    double seconds = 0.0;
    // A time that is not later than the previous one gives 0 before the floor below; previous_
    // moves on in every case, so the next span starts here.
    if (now > previous_) seconds = std::chrono::duration<double>(now - previous_).count();
    previous_ = now;
    return std::max(seconds, kMinElapsedSeconds);
}

CpuCollector::CpuCollector(const platform::HostCounters& host) : host_(host) {
    // If the first reading fails, the baseline stays default and the first successful collect
    // measures against it.
    if (auto times = host_.cpu_times()) previous_ = std::move(*times);
}

CpuMetrics CpuCollector::collect() {
    CpuMetrics m;
    auto times = host_.cpu_times();
    if (!times) {
        // previous_ is left alone on failure, so the next successful call covers the whole span
        // since the last good reading.
        m.per_core_percent.assign(previous_.cores.size(), 0.0f);
        return m;
    }
    m.usage_percent = usage_from(times->all, previous_.all);
    for (std::size_t i = 0; i < times->cores.size(); ++i) {
        // A core missing from the previous reading reports 0 for this call.
        m.per_core_percent.push_back(
            i < previous_.cores.size() ? usage_from(times->cores[i], previous_.cores[i]) : 0.0f);
    }
    previous_ = std::move(*times);
    return m;
}

MemoryMetrics MemoryCollector::collect() {
    MemoryMetrics m;
    if (auto status = host_.memory_status()) {
        m.total_bytes = status->total_bytes;
        m.available_bytes = status->available_bytes;
    }
    // When memory cannot be read, total stays zero and used_percent gives 0.
    m.used_bytes = counter_delta(m.total_bytes, m.available_bytes);
    m.usage_percent = used_percent(m.total_bytes, m.available_bytes);
    return m;
}

bool is_pseudo_file_system(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kSkipped = {
        "proc",   "tmpfs",  "sysfs",   "cgroup",  "cgroup2",  "devpts",
        "mqueue", "pstore", "debugfs", "tracefs", "devtmpfs", "squashfs"};
    // Any type beginning with "fuse." is skipped, as well as the exact names listed.
    return name.starts_with("fuse.") ||
           std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

DiskCollector::DiskCollector(const platform::HostCounters& host, std::shared_ptr<const Clock> clock)
    : host_(host),
      clock_(std::move(clock)),
      volumes_(host.volumes()),
      elapsed_(clock_->monotonic()) {
    // This first refresh gives the view its starting point for the first collect's IO figures.
    processes_.refresh(host_);
}

DiskMetrics DiskCollector::collect() {
    DiskMetrics m;
    for (platform::Volume& v : volumes_) {
        // A volume that reported no size is not queried again; it is still listed below with 0
        // percent unless its type is skipped.
        if (v.space.total_bytes == 0) continue;
        // Another file system answering means the volume went away (its
        // mount point now belongs to the one below): keep the last value.
        auto space = host_.volume_space(v.mount_point);
        // A failed read also keeps the last free-space value.
        if (space && space->identity == v.space.identity) v.space.free_bytes = space->free_bytes;
    }
    for (const platform::Volume& v : volumes_) {
        if (is_pseudo_file_system(v.file_system)) continue;
        DiskInfo d{v.mount_point, v.file_system, v.space.total_bytes, v.space.free_bytes,
                   used_percent(v.space.total_bytes, v.space.free_bytes)};
        // This maximum over the listed volumes is the disk value that resource_value hands to the
        // incident logic.
        if (d.usage_percent > m.max_usage_percent) m.max_usage_percent = d.usage_percent;
        m.disks.push_back(std::move(d));
    }
    std::uint64_t read = 0, write = 0;
    // Disk throughput is the read and write bytes that refresh reports for each process, summed;
    // the volumes play no part in it.
    for (const ProcessUsage& u : processes_.refresh(host_)) {
        read += u.read_bytes;
        write += u.write_bytes;
    }
    const double seconds = elapsed_.take(clock_->monotonic());
    m.read_bytes_per_sec = static_cast<double>(read) / seconds;
    m.write_bytes_per_sec = static_cast<double>(write) / seconds;
    return m;
}

NetworkCollector::NetworkCollector(const platform::HostCounters& host,
                                   std::shared_ptr<const Clock> clock)
    : host_(host), clock_(std::move(clock)), elapsed_(clock_->monotonic()) {
    for (std::string& name : host_.network_interfaces()) {
        Interface i;
        i.current = host_.interface_counters(name).value_or(platform::InterfaceCounters{});
        // Starting previous equal to current makes the first collect's differences cover only the
        // span since construction.
        i.previous = i.current;
        // The name is moved only after interface_counters has used it.
        i.name = std::move(name);
        interfaces_.push_back(std::move(i));
    }
}

NetworkMetrics NetworkCollector::collect() {
    for (Interface& i : interfaces_) {
        // An interface that cannot be read keeps its last pair of readings.
        if (auto now = host_.interface_counters(i.name)) {
            i.previous = i.current;
            i.current = *now;
        }
    }
    // One span serves every interface, since all of them were read just above.
    const double seconds = elapsed_.take(clock_->monotonic());
    NetworkMetrics m;
    for (const Interface& i : interfaces_) {
        InterfaceMetrics im;
        im.name = i.name;
        im.rx_bytes_per_sec =
            static_cast<double>(counter_delta(i.current.rx_bytes, i.previous.rx_bytes)) / seconds;
        im.tx_bytes_per_sec =
            static_cast<double>(counter_delta(i.current.tx_bytes, i.previous.tx_bytes)) / seconds;
        im.errors = counter_delta(i.current.rx_errors, i.previous.rx_errors) +
                    counter_delta(i.current.tx_errors, i.previous.tx_errors);
        m.rx_bytes_per_sec += im.rx_bytes_per_sec;
        m.tx_bytes_per_sec += im.tx_bytes_per_sec;
        m.interfaces.push_back(std::move(im));
    }
    return m;
}

double process_sort_key(const ProcessSample& p) {
    // One megabyte per second weighs as much as one CPU percent: 5 percent with 2,000,000 bytes
    // per second gives 7.
    return static_cast<double>(p.cpu_percent) +
           (p.disk_read_bytes_per_sec + p.disk_write_bytes_per_sec) / 1'000'000.0;
}

ProcessCollector::ProcessCollector(const platform::HostCounters& host,
                                   std::shared_ptr<const Clock> clock)
    : host_(host), clock_(std::move(clock)), elapsed_(clock_->monotonic()) {
    if (auto times = host_.cpu_times()) machine_previous_ = times->all;
    view_.refresh(host_);
}

std::vector<ProcessSample> ProcessCollector::collect(std::size_t count) {
    std::vector<ProcessUsage> usage = view_.refresh(host_);
    auto times = host_.cpu_times();
    std::uint64_t machine_ticks = 0;
    double processors = 1.0;
    if (times) {
        // On a failed reading machine_previous_ stays put and every process shows 0 percent.
        machine_ticks = counter_delta(times->all.total, machine_previous_.total);
        machine_previous_ = times->all;
        processors = static_cast<double>(std::max<std::size_t>(times->cores.size(), 1));
    }
    const double seconds = elapsed_.take(clock_->monotonic());

    std::vector<ProcessSample> samples;
    samples.reserve(usage.size());
    for (ProcessUsage& u : usage) {
        ProcessSample s;
        s.pid = u.counters.pid;
        s.parent_pid = u.counters.parent_pid;
        s.name = image_name(u.counters.name, u.exe);
        s.exe = std::move(u.exe);
        s.status = u.counters.running ? "Runnable" : "Unknown";
        s.start_time = u.counters.start_time;
        // Machine ticks add up all cores, so multiplying by the core count scales to one core:
        // with 4 cores, 100 process ticks out of 400 machine ticks gives 100 percent, one core
        // fully used.
        s.cpu_percent = machine_ticks == 0 ? 0.0f
                                           : static_cast<float>(static_cast<double>(u.cpu_ticks) /
                                                                static_cast<double>(machine_ticks) *
                                                                100.0 * processors);
        s.memory_bytes = u.counters.memory_bytes;
        s.disk_read_bytes_per_sec = static_cast<double>(u.read_bytes) / seconds;
        s.disk_write_bytes_per_sec = static_cast<double>(u.write_bytes) / seconds;
        samples.push_back(std::move(s));
    }
    // stable_sort keeps refresh order among processes with equal keys.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const ProcessSample& a, const ProcessSample& b) {
                         return process_sort_key(a) > process_sort_key(b);
                     });
    // A count of 0 leaves the list empty.
    if (samples.size() > count) samples.resize(count);
    return samples;
}

// Members are initialised in declaration order, host_ first, so each collector gets a reference
// into the object that host_ keeps alive for as long as the collectors exist.
HostMetricCollectors::HostMetricCollectors(std::shared_ptr<const platform::HostCounters> host,
                                           std::shared_ptr<const Clock> clock,
                                           std::function<std::vector<ServiceInfo>()> list_services)
    : host_(std::move(host)),
      cpu_(*host_),
      memory_(*host_),
      disk_(*host_, clock),
      network_(*host_, clock),
      process_(*host_, clock),
      list_services_(std::move(list_services)) {}

}  // namespace tw
